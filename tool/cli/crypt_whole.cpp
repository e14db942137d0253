// encrypt and decrypt of the whole input as one value: the input streams through the transform
// in pieces, each carrying the keystream's position, so memory stays small whatever the input's
// size. The keystream depends on the whole length, so it must be known before the first piece:
// a regular file says it, any other input (a pipe, a device, decoded hex or base64) is kept in
// memory up to a bound and spooled to an unnamed temporary file beyond it.
#include "tool/cli/crypt_whole.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "tool/cli/base64_codec.h"
#include "tool/cli/encoded_output.h"
#include "tool/cli/exit_codes.h"
#include "tool/cli/hex_codec.h"
#include "tool/cli/terminal_text.h"
#include "tool/cli/wrap_check.h"
#include "tool/os/tool_os.h"

namespace {

// The transform counts bytes in a signed 32-bit number.
constexpr uint64_t INPUT_BYTES_MAX = INT32_MAX;
// One piece: a whole number of hex (32 bytes) and base64 (57 bytes) lines, about 256 KiB, so
// that a piece stays in the processor's cache from reading through the transform to writing.
constexpr size_t PIECE = 57 * 32 * 144;
// Input of unknown length kept in memory before it goes to a spool file; also the most that is
// checked for plain text before it may be shown on a terminal.
constexpr size_t IN_MEMORY_BYTES_MAX = size_t{16} << 20;

// The data to transform, once its length is known: bytes in memory, or a file (the input
// itself or the spool) read from its start.
struct Source {
    std::vector<unsigned char> memory;
    ToolInput* file = nullptr;
    uint64_t size = 0;
};

struct Job {
    CryptJob& run;
    const ToolOptions& options;
    ToolInput spool;
    Source source;
    std::unique_ptr<unsigned char[]> piece;
};

int RefuseTooLarge(const Job& job) {
    std::fprintf(stderr, "hostcrypt: %s %s %llu bytes, the most that can be transformed at once\n",
                 job.run.inName.c_str(),
                 job.options.inFormat == FORMAT_RAW ? "is larger than" : "holds more than",
                 static_cast<unsigned long long>(INPUT_BYTES_MAX));
    return TOOL_EXIT_REFUSED;
}

int RefuseZeroByte(const Job& job, uint64_t at) {
    std::fprintf(stderr,
                 "hostcrypt: %s holds a zero byte at offset %llu%s; refused: a zero byte does not "
                 "come back from a second pass, so the data could not be restored "
                 "(--allow-zero-bytes transforms it anyway)\n",
                 job.run.inName.c_str(), static_cast<unsigned long long>(at),
                 job.options.inFormat == FORMAT_RAW ? "" : " of the decoded data");
    return TOOL_EXIT_REFUSED;
}

int ReadFailed(const Job& job, int error) {
    return ReportReadFailed(job.run, error);
}

// Appends decoded bytes to the source: memory up to IN_MEMORY_BYTES_MAX, the spool beyond.
int Keep(Job* job, const unsigned char* data, size_t size) {
    Source& source = job->source;
    if (source.file == nullptr && source.memory.size() + size <= IN_MEMORY_BYTES_MAX) {
        // Room for the whole bound at once: grown by doubling, the copy to a larger block held
        // old and new at the same time, up to twice the bound. Pages not written take no memory.
        if (source.memory.empty()) source.memory.reserve(IN_MEMORY_BYTES_MAX);
        source.memory.insert(source.memory.end(), data, data + size);
        return 0;
    }
    if (source.file == nullptr) {
        int error = ToolOsOpenSpool(&job->spool);
        if (error == 0)
            error = ToolOsSpoolWrite(&job->spool, source.memory.data(), source.memory.size());
        if (error != 0) return error;
        source.file = &job->spool;
        std::vector<unsigned char>().swap(source.memory);
    }
    return ToolOsSpoolWrite(&job->spool, data, size);
}

// Reads an input of unknown length (or encoded text) to its end, decoding as it goes.
int ReadStream(Job* job) {
    const ToolOptions& options = job->options;
    TellHowTerminalInputEnds(job->run);
    std::unique_ptr<unsigned char[]> decoded;
    if (options.inFormat != FORMAT_RAW) decoded.reset(new unsigned char[PIECE / 4 * 3 + 3]);
    HexDecoder hex = HEX_DECODER_START;
    Base64Decoder base64 = BASE64_DECODER_START;
    WrapCheck wrap;
    StartWrapCheck(&wrap, options.inFormat == FORMAT_HEX ? 64 : 76);
    uint64_t total = 0;
    for (;;) {
        size_t got = 0;
        int error = ToolOsRead(&job->run.input, job->piece.get(), PIECE, &got);
        if (error != 0) return ReadFailed(*job, error);
        const bool last = got == 0;
        const unsigned char* bytes = job->piece.get();
        size_t size = got;
        if (options.inFormat != FORMAT_RAW) {
            ObserveWrap(&wrap, job->piece.get(), got, last);
            const DecodeResult result =
                options.inFormat == FORMAT_HEX
                    ? DecodeHexPiece(&hex, job->piece.get(), got, decoded.get(), last)
                    : DecodeBase64Piece(&base64, job->piece.get(), got, decoded.get(), last);
            if (result.error != DECODE_OK) {
                std::fprintf(stderr, "hostcrypt: %s: %s\n", job->run.inName.c_str(),
                             DescribeDecodeError(options.inFormat, result).c_str());
                return TOOL_EXIT_REFUSED;
            }
            bytes = decoded.get();
            size = result.length;
        }
        if (!options.allowZeroBytes && size > 0) {
            const void* zero = std::memchr(bytes, 0, size);
            if (zero != nullptr)
                return RefuseZeroByte(
                    *job,
                    total + static_cast<uint64_t>(static_cast<const unsigned char*>(zero) - bytes));
        }
        total += size;
        if (total > INPUT_BYTES_MAX) return RefuseTooLarge(*job);
        if (size > 0) {
            error = Keep(job, bytes, size);
            if (error != 0) {
                std::fprintf(stderr,
                             "hostcrypt: cannot keep %s in a temporary file while reading it: "
                             "%s\n",
                             job->run.inName.c_str(), ToolOsErrorText(error));
                return TOOL_EXIT_IO;
            }
        }
        if (last) break;
    }
    if (options.inFormat != FORMAT_RAW && LooksLikeOneValuePerLine(wrap)) {
        std::fprintf(stderr,
                     "hostcrypt: warning: %s holds several lines of %s that are not this "
                     "tool's own %s lines; they were read as one value, as the whole input "
                     "always is. If each line is a value of its own, use --lines\n",
                     job->run.inName.c_str(), options.inFormat == FORMAT_HEX ? "hex" : "base64",
                     options.inFormat == FORMAT_HEX ? "64-digit" : "76-character");
    }
    if (job->source.file != nullptr) {
        const int error = ToolOsSpoolRewind(&job->spool);
        if (error != 0) return ReadFailed(*job, error);
    }
    job->source.size = total;
    return TOOL_EXIT_OK;
}

// Bytes [offset, offset + size) of the source into `buffer`; a file that is shorter now than
// when it was measured is an error, not a shorter result.
int ReadSource(Job* job, uint64_t offset, unsigned char* buffer, size_t size) {
    if (job->source.file == nullptr) {
        std::memcpy(buffer, job->source.memory.data() + offset, size);
        return 0;
    }
    size_t got = 0;
    const int error = ToolOsReadAt(job->source.file, offset, buffer, size, &got);
    if (error != 0) return ReadFailed(*job, error);
    if (got != size)
        return ReportChangedWhileRead(job->run, "became shorter", ReplacementOf(job->run.output));
    return 0;
}

// Where output cannot be taken back (a pipe, a device, standard output), a zero byte must be
// found before the first byte goes out.
int ScanForZeroBytes(Job* job) {
    for (uint64_t at = 0; at < job->source.size; at += PIECE) {
        const size_t size =
            static_cast<size_t>(job->source.size - at < PIECE ? job->source.size - at : PIECE);
        const int status = ReadSource(job, at, job->piece.get(), size);
        if (status != 0) return status;
        const void* zero = std::memchr(job->piece.get(), 0, size);
        if (zero != nullptr)
            return RefuseZeroByte(
                *job, at + static_cast<uint64_t>(static_cast<const unsigned char*>(zero) -
                                                 job->piece.get()));
    }
    return TOOL_EXIT_OK;
}

// Raw output for a terminal: transformed whole in memory and shown only if plain text.
int GuardTerminal(Job* job) {
    Source& source = job->source;
    const char* where =
        job->run.output.finalPath == nullptr ? "standard output" : job->run.outName.c_str();
    if (source.size > IN_MEMORY_BYTES_MAX) {
        std::fprintf(stderr,
                     "hostcrypt: %s is a terminal, and the result is too long to be checked for "
                     "binary data; use --hex or --base64, --output FILE, or redirect the output\n",
                     where);
        return TOOL_EXIT_USAGE;
    }
    if (source.file != nullptr) {
        std::vector<unsigned char> memory(static_cast<size_t>(source.size));
        const int status = ReadSource(job, 0, memory.data(), memory.size());
        if (status != 0) return status;
        source.memory.swap(memory);
        source.file = nullptr;
    }
    std::vector<unsigned char> result = source.memory;
    // Zero bytes were refused before, or are allowed.
    hostcrypt_key_crypt(job->run.key, result.data(), result.size(), HOSTCRYPT_ALLOW_ZERO_BYTES,
                        nullptr);
    const bool plain = IsPlainText(result.data(), result.size());
    std::fill(result.begin(), result.end(), 0);
    if (!plain) {
        std::fprintf(stderr,
                     "hostcrypt: the result is binary data and %s is a terminal; use --hex or "
                     "--base64, --output FILE, or redirect the output\n",
                     where);
        return TOOL_EXIT_USAGE;
    }
    return TOOL_EXIT_OK;
}

// The transform, piece by piece, each carrying its place in the whole run.
int Stream(Job* job) {
    for (uint64_t at = 0; at < job->source.size; at += PIECE) {
        const size_t size =
            static_cast<size_t>(job->source.size - at < PIECE ? job->source.size - at : PIECE);
        unsigned char* bytes = job->piece.get();
        if (job->source.file == nullptr) {
            bytes = job->source.memory.data() + at;
        } else {
            const int status = ReadSource(job, at, bytes, size);
            if (status != 0) return status;
        }
        if (!job->options.allowZeroBytes) {
            const void* zero = std::memchr(bytes, 0, size);
            if (zero != nullptr)
                return RefuseZeroByte(
                    *job,
                    at + static_cast<uint64_t>(static_cast<const unsigned char*>(zero) - bytes));
        }
        // The whole run is at most INPUT_BYTES_MAX bytes, so its offsets fit a size_t.
        hostcrypt_key_crypt_window(job->run.key, bytes, static_cast<size_t>(job->source.size),
                                   static_cast<size_t>(at), size, HOSTCRYPT_ALLOW_ZERO_BYTES,
                                   nullptr);
        const int error = WriteEncoded(&job->run.output, job->options.outFormat, bytes, size);
        if (error != 0) return ReportWriteFailed(job->run, error, ReplacementOf(job->run.output));
    }
    return TOOL_EXIT_OK;
}

int CryptWhole(Job* job) {
    const ToolOptions& options = job->options;
    ToolInput& input = job->run.input;
    const ToolOutput& output = job->run.output;
    job->piece.reset(new (std::nothrow) unsigned char[PIECE]);
    if (!job->piece) return ReadFailed(*job, ENOMEM);

    int status = TOOL_EXIT_OK;
    if (options.inFormat == FORMAT_RAW && input.kind == TOOL_KIND_REGULAR) {
        job->source.file = &input;
        job->source.size = input.size;
        if (job->source.size > INPUT_BYTES_MAX) return RefuseTooLarge(*job);
        if (!options.allowZeroBytes && !output.replaces && !output.terminal) {
            status = ScanForZeroBytes(job);
            if (status != TOOL_EXIT_OK) return status;
        }
    } else {
        status = ReadStream(job);
        if (status != TOOL_EXIT_OK) return status;
    }
    status = CheckCertain(options, *job->run.choice, job->run.inName.c_str(), job->source.size);
    if (status != TOOL_EXIT_OK) return status;
    if (output.terminal && options.outFormat == FORMAT_RAW) {
        if (!options.allowZeroBytes) {
            status = ScanForZeroBytes(job);
            if (status != TOOL_EXIT_OK) return status;
        }
        status = GuardTerminal(job);
        if (status != TOOL_EXIT_OK) return status;
    }
    return Stream(job);
}

}  // namespace

int CryptWholeInput(CryptJob* run) {
    const ToolOptions& options = run->options;
    Job job{*run, options, {-1, TOOL_KIND_REGULAR, 0, 0, false, 0}, {}, {}};
    const int status = CryptWhole(&job);
    if (job.spool.handle >= 0) ToolOsCloseInput(&job.spool);
    if (job.piece) std::memset(job.piece.get(), 0, PIECE);
    return status;
}
