#include "tool/cli/csv_reader.h"

#include <cstring>
#include <initializer_list>

namespace {

enum State {
    ROW_START,    // before the first byte of a row (or of the text)
    FIELD_START,  // after a delimiter
    UNQUOTED,     // inside a field that did not begin with '"'
    QUOTED,       // inside quotes
    QUOTE_SEEN,   // a '"' inside quotes: a doubled one, or the closing one
    CR_SEEN,      // a "\r" outside quotes: "\n" must follow
};

CsvStep Ended(size_t used, CsvEnd end) {
    return CsvStep{nullptr, 0, used, end, CSV_FINE, 0};
}

CsvStep Failed(CsvProblem problem, size_t at) {
    return CsvStep{nullptr, 0, 0, CSV_FAILED, problem, at};
}

CsvStep Content(const unsigned char* text, size_t size, size_t used, CsvEnd end) {
    return CsvStep{text, size, used, end, CSV_FINE, 0};
}

// After a field's content, at `text[at]`: a delimiter, a line end, or the end of the piece.
CsvStep AfterField(CsvReader* r, const unsigned char* text, size_t size, size_t at,
                   size_t contentFrom, bool atEnd) {
    const unsigned char* content = text + contentFrom;
    const size_t contentSize = at - contentFrom;
    if (at == size) {
        if (atEnd) return Content(content, contentSize, at, CSV_AT_END);
        return Content(content, contentSize, at, CSV_OPEN);
    }
    const unsigned char c = text[at];
    if (c == r->delimiter) {
        r->state = FIELD_START;
        return Content(content, contentSize, at + 1, CSV_DELIMITER);
    }
    if (c == '\n') {
        r->state = ROW_START;
        ++r->line;
        return Content(content, contentSize, at + 1, CSV_LF);
    }
    if (c == '\r') {
        if (at + 1 < size) {
            if (text[at + 1] != '\n') return Failed(CSV_LONE_CR, at);
            r->state = ROW_START;
            ++r->line;
            return Content(content, contentSize, at + 2, CSV_CRLF);
        }
        if (atEnd) return Failed(CSV_LONE_CR, at);
        r->state = CR_SEEN;
        return Content(content, contentSize, at + 1, CSV_OPEN);
    }
    if (r->state == QUOTE_SEEN) return Failed(CSV_TEXT_AFTER_QUOTE, at);
    return Failed(CSV_QUOTE_IN_UNQUOTED, at);
}

size_t CountLineFeeds(const unsigned char* text, size_t size) {
    size_t count = 0;
    for (const unsigned char* at = text; size > 0;) {
        const void* found = std::memchr(at, '\n', size);
        if (found == nullptr) break;
        ++count;
        const auto skip = static_cast<size_t>(static_cast<const unsigned char*>(found) - at) + 1;
        at += skip;
        size -= skip;
    }
    return count;
}

}  // namespace

void StartCsvReader(CsvReader* reader, unsigned char delimiter) {
    reader->delimiter = delimiter;
    reader->state = ROW_START;
    reader->quoted = false;
    reader->line = 1;
    reader->fieldLine = 1;
    std::memset(reader->special, 0, sizeof reader->special);
    for (unsigned char c : {delimiter, static_cast<unsigned char>('"'),
                            static_cast<unsigned char>('\r'), static_cast<unsigned char>('\n')})
        reader->special[c] = 1;
}

CsvStep NextCsvPiece(CsvReader* r, const unsigned char* text, size_t size, bool atEnd) {
    size_t at = 0;
    switch (r->state) {
        case ROW_START:
        case FIELD_START:
            if (size == 0) {
                if (!atEnd) return Ended(0, CSV_OPEN);
                // After a delimiter the text ends with an empty field; at a row's start with none.
                const CsvEnd end = r->state == ROW_START ? CSV_NO_FIELD : CSV_AT_END;
                r->fieldLine = r->line;
                r->quoted = false;
                return Ended(0, end);
            }
            r->fieldLine = r->line;
            r->quoted = text[0] == '"';
            if (r->quoted) {
                r->state = QUOTED;
                at = 1;
                break;
            }
            r->state = UNQUOTED;
            break;
        case CR_SEEN:
            if (size == 0) {
                if (!atEnd) return Ended(0, CSV_OPEN);
                return Failed(CSV_LONE_CR, 0);
            }
            if (text[0] != '\n') return Failed(CSV_LONE_CR, 0);
            r->state = ROW_START;
            ++r->line;
            return Ended(1, CSV_CRLF);
        case QUOTE_SEEN:
            if (size == 0) {
                if (!atEnd) return Ended(0, CSV_OPEN);
                return Ended(0, CSV_AT_END);
            }
            if (text[0] == '"') {
                // A doubled quote: one '"' of the value, and the field goes on.
                r->state = QUOTED;
                return Content(text, 1, 1, CSV_OPEN);
            }
            return AfterField(r, text, size, 0, 0, atEnd);
        default:
            break;
    }
    if (r->state == UNQUOTED) {
        const size_t from = at;
        while (at < size && r->special[text[at]] == 0) ++at;
        return AfterField(r, text, size, at, from, atEnd);
    }
    // QUOTED: the content runs to the next quote, line breaks and all.
    const size_t from = at;
    const void* quote = at < size ? std::memchr(text + at, '"', size - at) : nullptr;
    const size_t stop = quote == nullptr
                            ? size
                            : static_cast<size_t>(static_cast<const unsigned char*>(quote) - text);
    r->line += CountLineFeeds(text + from, stop - from);
    if (quote == nullptr) {
        if (atEnd) return Failed(CSV_UNCLOSED_QUOTE, size);
        return Content(text + from, stop - from, size, CSV_OPEN);
    }
    r->state = QUOTE_SEEN;
    return Content(text + from, stop - from, stop + 1, CSV_OPEN);
}

size_t CsvEndText(CsvEnd end, unsigned char delimiter, unsigned char* out) {
    switch (end) {
        case CSV_DELIMITER:
            out[0] = delimiter;
            return 1;
        case CSV_LF:
            out[0] = '\n';
            return 1;
        case CSV_CRLF:
            out[0] = '\r';
            out[1] = '\n';
            return 2;
        default:
            return 0;
    }
}

const char* CsvProblemText(CsvProblem problem) {
    switch (problem) {
        case CSV_FINE:
            return "no problem";
        case CSV_QUOTE_IN_UNQUOTED:
            return "a '\"' inside a field that does not begin with one (quote the field and "
                   "double the quote)";
        case CSV_TEXT_AFTER_QUOTE:
            return "text after the closing '\"' of a quoted field";
        case CSV_UNCLOSED_QUOTE:
            return "the text ends inside a quoted field that began here";
        case CSV_LONE_CR:
            return "a carriage return outside quotes that ends no line (\"\\r\" without \"\\n\")";
    }
    return "malformed";
}
