#include "tool/cli/csv_writer.h"

#include <cstring>

bool CsvCellNeedsQuotes(const unsigned char* data, size_t size, unsigned char delimiter) {
    for (size_t i = 0; i < size; ++i) {
        const unsigned char c = data[i];
        if (c == delimiter || c == '"' || c == '\r' || c == '\n') return true;
    }
    return false;
}

size_t DoubleCsvQuotes(const unsigned char* data, size_t size, unsigned char* out) {
    size_t put = 0;
    while (size > 0) {
        const void* quote = std::memchr(data, '"', size);
        const size_t run =
            quote == nullptr
                ? size
                : static_cast<size_t>(static_cast<const unsigned char*>(quote) - data) + 1;
        std::memcpy(out + put, data, run);
        put += run;
        if (quote != nullptr) out[put++] = '"';
        data += run;
        size -= run;
    }
    return put;
}
