// encrypt and decrypt: the input streams through the transform in pieces, each carrying the
// keystream's position, so memory stays small whatever the input's size. The keystream depends
// on the whole length, so it must be known before the first piece: a regular file says it, any
// other input (a pipe, a device, decoded hex or base64) is kept in memory up to a bound and
// spooled to an unnamed temporary file beyond it.
#include "tools/crypt_command.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "tools/base64_codec.h"
#include "tools/encoded_output.h"
#include "tools/exit_codes.h"
#include "tools/hex_codec.h"
#include "tools/key_source.h"
#include "tools/shown_name.h"
#include "tools/terminal_text.h"
#include "tools/tool_os.h"
#include "tools/transform_choice.h"
#include "transform/keystream/keystream.h"

namespace {

// The transform counts bytes in a signed 32-bit number.
constexpr uint64_t MOST_BYTES = INT32_MAX;
// One piece: a whole number of hex (32 bytes) and base64 (57 bytes) lines, about 256 KiB, so
// that a piece stays in the processor's cache from reading through the transform to writing.
constexpr size_t PIECE = 57 * 32 * 144;
// Input of unknown length kept in memory before it goes to a spool file; also the most that is
// checked for plain text before it may be shown on a terminal.
constexpr size_t KEPT_IN_MEMORY = size_t{16} << 20;

const char* KindText(ToolFileKind kind) {
    switch (kind) {
        case TOOL_KIND_REGULAR:
            return "a regular file";
        case TOOL_KIND_FOLDER:
            return "a folder";
        case TOOL_KIND_PIPE:
            return "a pipe";
        case TOOL_KIND_TERMINAL:
            return "a terminal";
        case TOOL_KIND_DEVICE:
            return "a device";
        case TOOL_KIND_OTHER:
            break;
    }
    return "not a regular file";
}

// The data to transform, once its length is known: bytes in memory, or a file (the input
// itself or the spool) read from its start.
struct Source {
    std::vector<unsigned char> memory;
    ToolInput* file = nullptr;
    uint64_t size = 0;
};

struct Job {
    const ToolOptions& options;
    const ToolKey& key;
    std::string inName;
    std::string outName;
    ToolInput input;
    ToolInput spool;
    ToolOutput output;
    bool outputOpen;
    Source source;
    std::unique_ptr<unsigned char[]> piece;
    const TransformChoice* choice;
};

int RefuseTooLarge(const Job& job) {
    std::fprintf(stderr, "hostcrypt: %s %s %llu bytes, the most that can be transformed at once\n",
                 job.inName.c_str(),
                 job.options.inFormat == FORMAT_RAW ? "is larger than" : "holds more than",
                 static_cast<unsigned long long>(MOST_BYTES));
    return TOOL_EXIT_REFUSED;
}

int RefuseZeroByte(const Job& job, uint64_t at) {
    std::fprintf(stderr,
                 "hostcrypt: %s holds a zero byte at offset %llu%s; refused: a zero byte does not "
                 "come back from a second pass, so the data could not be restored "
                 "(--allow-zero-bytes transforms it anyway)\n",
                 job.inName.c_str(), static_cast<unsigned long long>(at),
                 job.options.inFormat == FORMAT_RAW ? "" : " of the decoded data");
    return TOOL_EXIT_REFUSED;
}

int ReadFailed(const Job& job, int error) {
    std::fprintf(stderr, "hostcrypt: cannot read %s: %s\n", job.inName.c_str(),
                 ToolOsErrorText(error));
    return TOOL_EXIT_IO;
}

// What became of the target when writing failed.
const char* Aftermath(const Job& job) {
    if (!job.output.replaces) return "";
    return job.output.existed ? "; it was left as it was" : "; it was not created";
}

int OpenInput(Job* job) {
    const ToolOptions& options = job->options;
    const ToolLock lock = options.inPlace ? TOOL_LOCK_TRY : TOOL_LOCK_NONE;
    int error = ToolOsOpenInput(options.input, options.inPlace, lock, &job->input);
    if (error == TOOL_OS_BUSY) {
        std::fprintf(stderr, "hostcrypt: %s is being rewritten by another program; waiting\n",
                     job->inName.c_str());
        error = ToolOsOpenInput(options.input, true, TOOL_LOCK_WAIT, &job->input);
    }
    if (error != 0) return ReadFailed(*job, error);
    if (job->input.kind == TOOL_KIND_FOLDER) {
        std::fprintf(stderr, "hostcrypt: cannot read %s: it is a folder\n", job->inName.c_str());
        return TOOL_EXIT_IO;
    }
    if (options.inPlace && job->input.kind != TOOL_KIND_REGULAR) {
        std::fprintf(stderr,
                     "hostcrypt: cannot rewrite %s in place: it is %s, and only a regular file "
                     "can be replaced; nothing was read or written (use --output)\n",
                     job->inName.c_str(), KindText(job->input.kind));
        return TOOL_EXIT_USAGE;
    }
    return TOOL_EXIT_OK;
}

int OpenOutput(Job* job) {
    const ToolOptions& options = job->options;
    const char* path = options.inPlace ? options.input : options.output;
    const ToolInput* inPlace = options.inPlace ? &job->input : nullptr;
    int error = ToolOsOpenOutput(path, inPlace, TOOL_LOCK_TRY, &job->output);
    if (error == TOOL_OS_BUSY) {
        std::fprintf(stderr, "hostcrypt: %s is being rewritten by another program; waiting\n",
                     job->outName.c_str());
        error = ToolOsOpenOutput(path, inPlace, TOOL_LOCK_WAIT, &job->output);
    }
    if (error != 0) {
        const bool kept = error == TOOL_OS_OWNER || error == TOOL_OS_READ_ONLY;
        std::fprintf(stderr, "hostcrypt: cannot write %s: %s%s\n", job->outName.c_str(),
                     ToolOsErrorText(error), kept ? "; it was left as it was" : "");
        return TOOL_EXIT_IO;
    }
    job->outputOpen = true;
    return TOOL_EXIT_OK;
}

// Appends decoded bytes to the source: memory up to KEPT_IN_MEMORY, the spool beyond.
int Keep(Job* job, const unsigned char* data, size_t size) {
    Source& source = job->source;
    if (source.file == nullptr && source.memory.size() + size <= KEPT_IN_MEMORY) {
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
    if (options.input == nullptr && ToolOsIsTerminal(TOOL_STDIN)) {
        std::fprintf(stderr, "hostcrypt: reading the data from the terminal; end it with %s\n",
                     ToolOsEndOfInputKeys());
    }
    std::unique_ptr<unsigned char[]> decoded;
    if (options.inFormat != FORMAT_RAW) decoded.reset(new unsigned char[PIECE / 4 * 3 + 3]);
    HexDecoder hex = HEX_DECODER_START;
    Base64Decoder base64 = BASE64_DECODER_START;
    uint64_t total = 0;
    for (;;) {
        size_t got = 0;
        int error = ToolOsRead(&job->input, job->piece.get(), PIECE, &got);
        if (error != 0) return ReadFailed(*job, error);
        const bool last = got == 0;
        const unsigned char* bytes = job->piece.get();
        size_t size = got;
        if (options.inFormat != FORMAT_RAW) {
            const DecodeResult result =
                options.inFormat == FORMAT_HEX
                    ? DecodeHexPiece(&hex, job->piece.get(), got, decoded.get(), last)
                    : DecodeBase64Piece(&base64, job->piece.get(), got, decoded.get(), last);
            if (result.error != DECODE_OK) {
                std::fprintf(stderr, "hostcrypt: %s: %s\n", job->inName.c_str(),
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
        if (total > MOST_BYTES) return RefuseTooLarge(*job);
        if (size > 0) {
            error = Keep(job, bytes, size);
            if (error != 0) {
                std::fprintf(stderr,
                             "hostcrypt: cannot keep %s in a temporary file while reading it: "
                             "%s\n",
                             job->inName.c_str(), ToolOsErrorText(error));
                return TOOL_EXIT_IO;
            }
        }
        if (last) break;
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
    if (got != size) {
        std::fprintf(stderr, "hostcrypt: cannot read %s: it became shorter while being read\n",
                     job->inName.c_str());
        return TOOL_EXIT_IO;
    }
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
    const char* where = job->output.finalPath == nullptr ? "standard output" : job->outName.c_str();
    if (source.size > KEPT_IN_MEMORY) {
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
    ApplyTransformChoice(*job->choice, job->key, result.data(), result.size());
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

int WriteFailed(Job* job, int error) {
    std::fprintf(stderr, "hostcrypt: cannot write %s: %s%s\n", job->outName.c_str(),
                 ToolOsErrorText(error), Aftermath(*job));
    return TOOL_EXIT_IO;
}

// The transform, piece by piece, each carrying its place in the whole run.
int Stream(Job* job) {
    const auto length = static_cast<int32_t>(job->source.size);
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
        ApplyTransformChoiceWindow(*job->choice, job->key, bytes, length, static_cast<int32_t>(at),
                                   static_cast<int32_t>(size));
        const int error = WriteEncoded(&job->output, job->options.outFormat, bytes, size);
        if (error != 0) return WriteFailed(job, error);
    }
    return TOOL_EXIT_OK;
}

int Crypt(Job* job) {
    const ToolOptions& options = job->options;
    int status = OpenInput(job);
    if (status != TOOL_EXIT_OK) return status;
    // The output first: a target that cannot be written is reported before a long input is
    // read, and the target is locked before the data it will replace is read.
    status = OpenOutput(job);
    if (status != TOOL_EXIT_OK) return status;
    job->piece.reset(new (std::nothrow) unsigned char[PIECE]);
    if (!job->piece) return ReadFailed(*job, ENOMEM);

    if (options.inFormat == FORMAT_RAW && job->input.kind == TOOL_KIND_REGULAR) {
        job->source.file = &job->input;
        job->source.size = job->input.size;
        if (job->source.size > MOST_BYTES) return RefuseTooLarge(*job);
        if (!options.allowZeroBytes && !job->output.replaces && !job->output.terminal) {
            status = ScanForZeroBytes(job);
            if (status != TOOL_EXIT_OK) return status;
        }
    } else {
        status = ReadStream(job);
        if (status != TOOL_EXIT_OK) return status;
    }
    status = CheckCertain(options, *job->choice, job->inName.c_str(), job->source.size);
    if (status != TOOL_EXIT_OK) return status;
    if (job->output.terminal && options.outFormat == FORMAT_RAW) {
        if (!options.allowZeroBytes) {
            status = ScanForZeroBytes(job);
            if (status != TOOL_EXIT_OK) return status;
        }
        status = GuardTerminal(job);
        if (status != TOOL_EXIT_OK) return status;
    }
    status = Stream(job);
    if (status != TOOL_EXIT_OK) return status;

    bool synced = true;
    const bool replaces = job->output.replaces;
    job->outputOpen = false;
    const int error = ToolOsCommitOutput(&job->output, &synced);
    if (error != 0) return WriteFailed(job, error);
    if (!synced) {
        std::fprintf(stderr,
                     "hostcrypt: warning: %s was replaced, but its folder could not be synced; "
                     "the change may not survive a system crash\n",
                     job->outName.c_str());
    }
    if (replaces && ToolOsLateSignal() != 0) {
        std::fprintf(stderr,
                     "hostcrypt: a signal came after %s had been replaced; the work is done\n",
                     job->outName.c_str());
    }
    return TOOL_EXIT_OK;
}

}  // namespace

int RunCrypt(const ToolOptions& options) {
    TransformChoice choice;
    int status = LoadTransformChoice(options, &choice);
    if (status != TOOL_EXIT_OK) return status;
    ToolKey key;
    status = ObtainKey(options, &key);
    if (status != TOOL_EXIT_OK) return status;

    Job job{options,
            key,
            {},
            {},
            {-1, TOOL_KIND_OTHER, 0, 0, false},
            {-1, TOOL_KIND_REGULAR, 0, 0, false},
            {},
            false,
            {},
            {},
            &choice};
    job.inName = options.input == nullptr ? "standard input" : ShownName(options.input);
    const char* outPath = options.inPlace ? options.input : options.output;
    job.outName = outPath == nullptr ? "standard output" : ShownName(outPath);
    status = Crypt(&job);
    if (job.outputOpen) ToolOsAbandonOutput(&job.output);
    if (job.spool.handle >= 0) ToolOsCloseInput(&job.spool);
    if (job.input.handle >= 0) ToolOsCloseInput(&job.input);
    if (job.piece) std::memset(job.piece.get(), 0, PIECE);
    WipeKey(&key);
    return status;
}
