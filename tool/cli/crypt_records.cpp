// encrypt and decrypt record by record. The input streams through in large blocks; each value
// is decoded from its text, transformed as a run of its own under the key measured once for
// the run, and encoded into the output, which gathers in large blocks too. Lines are split by
// line_splitter.h and CSV fields read by csv_reader.h; every byte that is not a transformed
// value (line ends, other fields, quotes, delimiters, a byte-order mark) is copied as it was.
#include "tool/cli/crypt_records.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "api/hostcrypt.h"
#include "tool/cli/csv_reader.h"
#include "tool/cli/csv_writer.h"
#include "tool/cli/decode_result.h"
#include "tool/cli/exit_codes.h"
#include "tool/cli/line_splitter.h"
#include "tool/cli/record_output.h"
#include "tool/cli/record_value.h"
#include "tool/cli/shown_name.h"
#include "tool/cli/terminal_text.h"
#include "tool/os/tool_os.h"

namespace {

// Input is read this much at a time.
constexpr size_t INPUT_BLOCK = size_t{1} << 20;
// A long value, held in a temporary file, is transformed this much at a time: whole groups of
// three bytes, so that its base64 needs no padding before its end.
constexpr size_t WINDOW = RECORD_VALUE_MEMORY_BYTES / 3 * 3;
// A header's name is kept to this many bytes for matching --column and for messages.
constexpr size_t HEADER_NAME_KEPT = 4096;

const unsigned char BYTE_ORDER_MARK[] = {0xef, 0xbb, 0xbf};

struct Records {
    CryptJob& job;
    const ToolOptions& options;
    std::unique_ptr<unsigned char[]> block{};
    size_t have = 0;     // bytes in `block`
    size_t at = 0;       // the next byte to read in `block`
    bool atEnd = false;  // the input has no more after `block`
    RecordValue value{};
    RecordOutput out{};
    unsigned flags = 0;  // for hostcrypt_key_crypt_window
    int64_t certainLength = -1;
    uint64_t good = 0;  // records done
    uint64_t uncertain = 0;
    uint64_t firstUncertainLine = 0;
    // CSV
    std::vector<std::string> names{};      // the header's, as far as kept
    std::vector<unsigned char> targets{};  // by column, from 0: 1 for a transformed column
    size_t width = 0;                      // fields in a row; 0 until the first row ends
    bool encodedNeedsQuotes = false;       // the delimiter belongs to the output's alphabet
};

std::string Plural(uint64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string ColumnText(const Records& r, size_t column) {
    if (r.options.records != RECORDS_CSV) return "";
    std::string text = ", column " + std::to_string(column + 1);
    if (column < r.names.size()) text += " (" + ShownName(r.names[column].c_str()) + ")";
    return text;
}

// What became of the output when a record stopped the run.
std::string Outcome(const Records& r) {
    if (!r.job.output.replaces) return "nothing was written to " + r.job.outName;
    return r.job.outName + (r.job.output.existed ? " was left as it was" : " was not created");
}

// A record that stops the run: where it is, why, and how far the run had come.
int Refuse(const Records& r, uint64_t line, size_t column, const std::string& why,
           int status = TOOL_EXIT_REFUSED) {
    std::fprintf(stderr, "hostcrypt: %s, line %llu%s: %s; %s before it %s good; %s\n",
                 r.job.inName.c_str(), static_cast<unsigned long long>(line),
                 ColumnText(r, column).c_str(), why.c_str(),
                 Plural(r.good, "record", "records").c_str(), r.good == 1 ? "was" : "were",
                 Outcome(r).c_str());
    return status;
}

int WriteFailed(const Records& r, int error) {
    return ReportWriteFailed(r.job, error, ReplacementOf(r.job.output));
}

int ValueFailed(const Records& r, uint64_t line, size_t column) {
    const RecordValue& value = r.value;
    switch (value.fault) {
        case VALUE_DECODE:
            return Refuse(r, line, column, DescribeDecodeError(value.format, value.decode));
        case VALUE_TOO_LONG:
            return Refuse(r, line, column,
                          "the value holds more than " + std::to_string(RECORD_VALUE_BYTES_MAX) +
                              " bytes, the most the transform takes");
        case VALUE_SPOOL:
            std::fprintf(stderr,
                         "hostcrypt: %s, line %llu: cannot keep a long value in a temporary file: "
                         "%s; %s\n",
                         r.job.inName.c_str(), static_cast<unsigned long long>(line),
                         ToolOsErrorText(value.error), Outcome(r).c_str());
            return TOOL_EXIT_IO;
        case VALUE_FINE:
            break;
    }
    return TOOL_EXIT_OK;
}

int Fill(Records* r) {
    size_t got = 0;
    const int error = ToolOsRead(&r->job.input, r->block.get(), INPUT_BLOCK, &got);
    if (error != 0) return ReportReadFailed(r->job, error);
    r->have = got;
    r->at = 0;
    r->atEnd = got == 0;
    return TOOL_EXIT_OK;
}

// Reads the next block once the one before is used up.
int NextBlock(Records* r) {
    return r->at < r->have || r->atEnd ? TOOL_EXIT_OK : Fill(r);
}

// The first block, with a UTF-8 byte-order mark at the start copied through as it is: it marks
// the text, and belongs to no value.
int FillFirst(Records* r) {
    size_t have = 0;
    while (have < sizeof BYTE_ORDER_MARK) {
        size_t got = 0;
        const int error =
            ToolOsRead(&r->job.input, r->block.get() + have, INPUT_BLOCK - have, &got);
        if (error != 0) return ReportReadFailed(r->job, error);
        if (got == 0) break;
        have += got;
    }
    r->have = have;
    r->at = 0;
    r->atEnd = have == 0;
    if (have >= sizeof BYTE_ORDER_MARK &&
        std::memcmp(r->block.get(), BYTE_ORDER_MARK, sizeof BYTE_ORDER_MARK) == 0) {
        const int error = OutputBytes(&r->out, BYTE_ORDER_MARK, sizeof BYTE_ORDER_MARK);
        if (error != 0) return WriteFailed(*r, error);
        r->at = sizeof BYTE_ORDER_MARK;
    }
    return TOOL_EXIT_OK;
}

std::string ZeroByteText(uint64_t at) {
    return "the value holds a zero byte at offset " + std::to_string(at) +
           " of its bytes; refused: a zero byte does not come back from a second pass "
           "(--allow-zero-bytes transforms it anyway)";
}

// Transforms bytes [offset, offset + count) of the value, which are at `data`.
int Transform(Records* r, unsigned char* data, uint64_t offset, size_t count, uint64_t line,
              size_t column) {
    size_t zeroAt = 0;
    // A value holds at most RECORD_VALUE_BYTES_MAX bytes: its offsets fit a size_t. A whole
    // value takes the call that uses the key as measured; a window measures it again.
    const auto length = static_cast<size_t>(r->value.size);
    const int result =
        count == length
            ? hostcrypt_key_crypt(r->job.key, data, count, r->flags, &zeroAt)
            : hostcrypt_key_crypt_window(r->job.key, data, length, static_cast<size_t>(offset),
                                         count, r->flags, &zeroAt);
    if (result == HOSTCRYPT_OK) return TOOL_EXIT_OK;
    if (result == HOSTCRYPT_ERROR_ZERO_BYTE) return Refuse(*r, line, column, ZeroByteText(zeroAt));
    return Refuse(*r, line, column,
                  std::string("the key refuses the value: ") + hostcrypt_strerror(result));
}

// How raw output of a transformed value would fail: the offset of a byte it cannot carry.
struct RawCheck {
    bool found;
    uint64_t at;
    unsigned char byte;
};

RawCheck FindLineBreakOrZero(const unsigned char* data, size_t size, uint64_t offset) {
    for (size_t i = 0; i < size; ++i) {
        const unsigned char c = data[i];
        if (c == '\n' || c == '\r' || c == 0) return RawCheck{true, offset + i, c};
    }
    return RawCheck{false, 0, 0};
}

int RefuseRaw(const Records& r, uint64_t line, size_t column, const RawCheck& check) {
    const char* what = check.byte == 0 ? "a zero byte" : "a line break";
    const std::string why =
        r.options.records == RECORDS_CSV
            ? std::string("the result holds a zero byte at offset ") + std::to_string(check.at) +
                  ", which CSV cannot carry: write it with --hex or --base64"
            : std::string("the result holds ") + what + " at offset " + std::to_string(check.at) +
                  ", which raw output cannot carry in a line: write it with --hex or --base64";
    return Refuse(r, line, column, why);
}

// The cell or line's new text for the transformed bytes at `data`.
int PutPiece(Records* r, const unsigned char* data, size_t size, bool quoted) {
    if (!quoted || r->options.outFormat != FORMAT_RAW)
        return OutputEncoded(&r->out, r->options.outFormat, data, size);
    while (size > 0) {
        const size_t take = size < RECORD_OUTPUT_ROOM_MAX / 2 ? size : RECORD_OUTPUT_ROOM_MAX / 2;
        int error = 0;
        unsigned char* room = OutputRoom(&r->out, 2 * take, &error);
        if (room == nullptr) return error;
        OutputPut(&r->out, DoubleCsvQuotes(data, take, room));
        data += take;
        size -= take;
    }
    return 0;
}

// Whether a CSV cell of the transformed value must be quoted; refuses what CSV cannot carry.
int CheckCsvCell(Records* r, const unsigned char* data, size_t size, uint64_t offset, uint64_t line,
                 size_t column, bool* quoted) {
    if (r->options.outFormat != FORMAT_RAW) {
        *quoted = *quoted || r->encodedNeedsQuotes;
        return TOOL_EXIT_OK;
    }
    if (const void* zero = std::memchr(data, 0, size)) {
        const auto at = static_cast<uint64_t>(static_cast<const unsigned char*>(zero) - data);
        return RefuseRaw(*r, line, column, RawCheck{true, offset + at, 0});
    }
    *quoted = *quoted || CsvCellNeedsQuotes(data, size, r->options.delimiter);
    return TOOL_EXIT_OK;
}

int OpenQuote(Records* r, bool quoted) {
    if (!quoted) return 0;
    return OutputBytes(&r->out, "\"", 1);
}

// The value of the record just read, transformed and written: a line's (quoted false) or a
// CSV cell's, quoted in the output when it was in the input or must be.
int EmitValue(Records* r, uint64_t line, size_t column, bool quoted) {
    RecordValue& value = r->value;
    if (!FinishValue(&value)) return ValueFailed(*r, line, column);
    if (r->certainLength >= 0 && value.size > static_cast<uint64_t>(r->certainLength)) {
        if (r->options.requireCertain) {
            return Refuse(*r, line, column,
                          "the value holds " + std::to_string(value.size) +
                              " bytes, and the profile " + ShownName(r->job.choice->fileName) +
                              " settles values of up to " + std::to_string(r->certainLength) +
                              " bytes only (--require-certain)");
        }
        if (r->uncertain++ == 0) r->firstUncertainLine = line;
    }
    const bool csv = r->options.records == RECORDS_CSV;
    const bool raw = r->options.outFormat == FORMAT_RAW;
    const bool keepPrefix = r->options.outFormat == FORMAT_HEX && value.prefixSize > 0;
    int status = TOOL_EXIT_OK;
    int error = 0;

    if (!value.spilled) {
        const auto size = static_cast<size_t>(value.size);
        status = Transform(r, value.memory, 0, size, line, column);
        if (status != TOOL_EXIT_OK) return status;
        if (csv) {
            status = CheckCsvCell(r, value.memory, size, 0, line, column, &quoted);
        } else if (raw) {
            const RawCheck check = FindLineBreakOrZero(value.memory, size, 0);
            if (check.found) status = RefuseRaw(*r, line, column, check);
        }
        if (status != TOOL_EXIT_OK) return status;
        error = OpenQuote(r, quoted);
        if (error == 0 && keepPrefix) error = OutputBytes(&r->out, value.prefix, value.prefixSize);
        if (error == 0) error = PutPiece(r, value.memory, size, quoted);
        if (error == 0 && quoted) error = OutputBytes(&r->out, "\"", 1);
        return error == 0 ? TOOL_EXIT_OK : WriteFailed(*r, error);
    }

    // A long value, from its temporary file a window at a time. A CSV cell's quoting must be
    // known before its first byte is written: a first pass finds it.
    unsigned char* window = value.memory;
    if (csv) {
        for (uint64_t at = 0; at < value.size; at += WINDOW) {
            const auto count =
                static_cast<size_t>(value.size - at < WINDOW ? value.size - at : WINDOW);
            error = ReadSpilledValue(&value, at, window, count);
            if (error != 0) return ReportReadFailed(r->job, error);
            status = Transform(r, window, at, count, line, column);
            if (status == TOOL_EXIT_OK)
                status = CheckCsvCell(r, window, count, at, line, column, &quoted);
            if (status != TOOL_EXIT_OK) return status;
        }
    }
    error = OpenQuote(r, quoted);
    if (error == 0 && keepPrefix) error = OutputBytes(&r->out, value.prefix, value.prefixSize);
    if (error != 0) return WriteFailed(*r, error);
    for (uint64_t at = 0; at < value.size; at += WINDOW) {
        const auto count = static_cast<size_t>(value.size - at < WINDOW ? value.size - at : WINDOW);
        error = ReadSpilledValue(&value, at, window, count);
        if (error != 0) return ReportReadFailed(r->job, error);
        status = Transform(r, window, at, count, line, column);
        if (status != TOOL_EXIT_OK) return status;
        if (!csv && raw) {
            // The output is not yet visible: a fault found while writing still leaves it so.
            const RawCheck check = FindLineBreakOrZero(window, count, at);
            if (check.found) return RefuseRaw(*r, line, column, check);
        }
        error = PutPiece(r, window, count, quoted);
        if (error != 0) return WriteFailed(*r, error);
    }
    error = quoted ? OutputBytes(&r->out, "\"", 1) : 0;
    return error == 0 ? TOOL_EXIT_OK : WriteFailed(*r, error);
}

int RunLines(Records* r) {
    LineSplitter splitter = LINE_SPLITTER_START;
    bool inLine = false;
    uint64_t line = 1;
    for (;;) {
        const int read = NextBlock(r);
        if (read != TOOL_EXIT_OK) return read;
        const unsigned char* text = r->block.get() + r->at;
        const LineStep step = NextLinePiece(&splitter, text, r->have - r->at, r->atEnd);
        r->at += step.used;
        if (!inLine) {
            if (step.end == LINE_AT_END && step.contentSize == 0) return TOOL_EXIT_OK;
            BeginValue(&r->value);
            inLine = true;
        }
        if (step.contentSize > 0 && !AddValueText(&r->value, step.content, step.contentSize))
            return ValueFailed(*r, line, 0);
        if (step.end == LINE_OPEN) continue;
        int status = EmitValue(r, line, 0, false);
        if (status != TOOL_EXIT_OK) return status;
        const int error = OutputBytes(&r->out, LineEndText(step.end), LineEndSize(step.end));
        if (error != 0) return WriteFailed(*r, error);
        ++r->good;
        ++line;
        inLine = false;
        if (step.end == LINE_AT_END) return TOOL_EXIT_OK;
    }
}

// The header's names against --column; the columns to transform by position.
int ResolveColumns(Records* r, size_t width, uint64_t line) {
    r->width = width;
    r->targets.assign(width, 0);
    for (const ColumnChoice& choice : r->options.columns) {
        size_t column = 0;
        if (choice.name == nullptr) {
            if (choice.position > width) {
                std::fprintf(stderr,
                             "hostcrypt: %s: --column %zu is not in the table: its %s (line "
                             "%llu) has %s; nothing was written\n",
                             r->job.inName.c_str(), choice.position,
                             r->options.header ? "header" : "first row",
                             static_cast<unsigned long long>(line),
                             Plural(width, "column", "columns").c_str());
                return TOOL_EXIT_USAGE;
            }
            column = choice.position - 1;
        } else {
            size_t matches = 0;
            for (size_t i = 0; i < r->names.size(); ++i) {
                if (r->names[i] == choice.name) {
                    if (matches++ == 0) column = i;
                }
            }
            if (matches != 1) {
                std::string known;
                for (size_t i = 0; i < r->names.size(); ++i)
                    known += (i > 0 ? ", " : "") + ShownName(r->names[i].c_str());
                std::fprintf(stderr,
                             "hostcrypt: %s: --column %s %s (the header: %s); nothing was "
                             "written\n",
                             r->job.inName.c_str(), ShownName(choice.name).c_str(),
                             matches == 0 ? "names no column of the header"
                                          : "names more than one column: give its number",
                             known.c_str());
                return TOOL_EXIT_USAGE;
            }
        }
        if (r->targets[column] != 0) {
            std::fprintf(stderr,
                         "hostcrypt: %s: column %zu is given twice with --column; nothing was "
                         "written\n",
                         r->job.inName.c_str(), column + 1);
            return TOOL_EXIT_USAGE;
        }
        r->targets[column] = 1;
    }
    return TOOL_EXIT_OK;
}

bool IsTarget(const Records& r, size_t column, bool headerRow) {
    if (headerRow) return false;
    if (r.width > 0 || r.options.header) return column < r.targets.size() && r.targets[column];
    // Without a header, the first row is data: its columns are known by position alone.
    for (const ColumnChoice& choice : r.options.columns) {
        if (choice.position == column + 1) return true;
    }
    return false;
}

// A row of more fields than the first row (found at its first field too many) or fewer.
int RaggedRow(const Records& r, uint64_t line, size_t fields) {
    const std::string first = r.options.header ? "the header" : "the first row";
    const std::string why =
        fields > r.width ? "the row has more fields than " + first + "'s " +
                               std::to_string(r.width) + " (every row must have as many)"
                         : "the row has " + Plural(fields, "field", "fields") + ", and " + first +
                               " has " + std::to_string(r.width) + " (every row must have as many)";
    return Refuse(r, line, fields > r.width ? r.width : fields, why);
}

int RunCsv(Records* r) {
    CsvReader reader;
    StartCsvReader(&reader, r->options.delimiter);
    bool headerRow = r->options.header;
    bool inField = false;
    bool target = false;
    size_t field = 0;      // of the row, from 0
    uint64_t rowLine = 1;  // where the row began
    uint64_t fieldLine = 1;
    std::string* name = nullptr;
    size_t nameKept = HEADER_NAME_KEPT;
    for (const ColumnChoice& choice : r->options.columns) {
        if (choice.name != nullptr && std::strlen(choice.name) >= nameKept)
            nameKept = std::strlen(choice.name) + 1;
    }
    for (;;) {
        const int read = NextBlock(r);
        if (read != TOOL_EXIT_OK) return read;
        const unsigned char* text = r->block.get() + r->at;
        const CsvStep step = NextCsvPiece(&reader, text, r->have - r->at, r->atEnd);
        if (step.end == CSV_FAILED) {
            const uint64_t line =
                step.problem == CSV_UNCLOSED_QUOTE ? reader.fieldLine : reader.line;
            return Refuse(*r, line, field, CsvProblemText(step.problem));
        }
        if (!inField) {
            if (step.end == CSV_NO_FIELD) break;
            inField = true;
            fieldLine = reader.fieldLine;
            if (field == 0) rowLine = fieldLine;
            if (r->width > 0 && field >= r->width) return RaggedRow(*r, rowLine, field + 1);
            target = IsTarget(*r, field, headerRow);
            if (target) BeginValue(&r->value);
            if (headerRow) {
                r->names.emplace_back();
                name = &r->names.back();
            }
        }
        if (!target) {
            const int error = OutputBytes(&r->out, text, step.used);
            if (error != 0) return WriteFailed(*r, error);
        } else if (step.contentSize > 0 &&
                   !AddValueText(&r->value, step.content, step.contentSize)) {
            return ValueFailed(*r, fieldLine, field);
        }
        if (headerRow && name->size() < nameKept) {
            const size_t take = std::min(step.contentSize, nameKept - name->size());
            name->append(reinterpret_cast<const char*>(step.content), take);
        }
        r->at += step.used;
        if (step.end == CSV_OPEN) continue;

        // The field ended.
        if (target) {
            int status = EmitValue(r, fieldLine, field, reader.quoted);
            if (status != TOOL_EXIT_OK) return status;
            unsigned char end[2];
            const int error =
                OutputBytes(&r->out, end, CsvEndText(step.end, r->options.delimiter, end));
            if (error != 0) return WriteFailed(*r, error);
        }
        inField = false;
        ++field;
        if (step.end == CSV_DELIMITER) continue;

        // The row ended.
        if (r->width == 0) {
            const int status = ResolveColumns(r, field, rowLine);
            if (status != TOOL_EXIT_OK) return status;
        } else if (field != r->width) {
            return RaggedRow(*r, rowLine, field);
        }
        if (!headerRow) ++r->good;
        headerRow = false;
        field = 0;
        if (step.end == CSV_AT_END) break;
    }
    if (r->width == 0 && r->options.header) {
        std::fprintf(stderr,
                     "hostcrypt: %s is empty: it has no header row to find the columns in; "
                     "nothing was written\n",
                     r->job.inName.c_str());
        return TOOL_EXIT_REFUSED;
    }
    return TOOL_EXIT_OK;
}

// Raw output for a terminal is shown only if it is plain text, as for a whole input.
int GuardTerminal(const Records& r) {
    if (!r.job.output.terminal || r.options.outFormat != FORMAT_RAW) return TOOL_EXIT_OK;
    const unsigned char* data = nullptr;
    size_t size = 0;
    const bool inMemory = HeldInMemory(r.out, &data, &size);
    if (inMemory && IsPlainText(data, size)) return TOOL_EXIT_OK;
    std::fprintf(stderr,
                 "hostcrypt: %s, and %s is a terminal; use --hex or --base64, --output FILE, or "
                 "redirect the output\n",
                 inMemory ? "the result is binary data"
                          : "the result is too long to be checked for binary data",
                 r.job.outName.c_str());
    return TOOL_EXIT_USAGE;
}

void WarnUncertain(const Records& r) {
    if (r.uncertain == 0) return;
    std::fprintf(stderr,
                 "hostcrypt: warning: %s (the first at line %llu) %s longer than the profile %s "
                 "settles (%lld bytes): %s not certain to be right\n",
                 Plural(r.uncertain, "value", "values").c_str(),
                 static_cast<unsigned long long>(r.firstUncertainLine),
                 r.uncertain == 1 ? "is" : "are", ShownName(r.job.choice->fileName).c_str(),
                 static_cast<long long>(r.certainLength),
                 r.uncertain == 1 ? "its result is" : "their results are");
}

int Run(Records* r) {
    TellHowTerminalInputEnds(r->job);
    int status = FillFirst(r);
    if (status != TOOL_EXIT_OK) return status;
    status = r->options.records == RECORDS_CSV ? RunCsv(r) : RunLines(r);
    if (status != TOOL_EXIT_OK) return status;
    status = GuardTerminal(*r);
    if (status != TOOL_EXIT_OK) return status;
    WarnUncertain(*r);
    const int error = ReleaseRecordOutput(&r->out);
    return error == 0 ? TOOL_EXIT_OK : WriteFailed(*r, error);
}

}  // namespace

int CryptRecords(CryptJob* job) {
    const ToolOptions& options = job->options;
    Records r{*job, options};
    r.flags = options.allowZeroBytes ? HOSTCRYPT_ALLOW_ZERO_BYTES : 0u;
    r.certainLength = hostcrypt_key_certain_length(job->key);
    const char* alphabet =
        options.outFormat == FORMAT_HEX
            ? "0123456789abcdefx\\"
            : "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
    r.encodedNeedsQuotes = std::strchr(alphabet, options.delimiter) != nullptr;
    r.block.reset(new (std::nothrow) unsigned char[INPUT_BLOCK]);
    // Both are set up (and then closed) whether or not memory is found for them.
    const bool valueOpen = OpenRecordValue(&r.value, options.inFormat);
    const bool outputOpen = OpenRecordOutput(&r.out, &job->output);
    const bool opened = r.block && valueOpen && outputOpen;
    const int status = opened ? Run(&r) : ReportReadFailed(*job, ENOMEM);
    CloseRecordValue(&r.value);
    CloseRecordOutput(&r.out);
    if (r.block) std::memset(r.block.get(), 0, INPUT_BLOCK);
    return status;
}
