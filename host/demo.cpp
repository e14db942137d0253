// The demo: the reference host loads the built library, as the real host would, and calls
// ENCRYPT and DECRYPT on each kind of argument. Exit status 0 only if every round trip gave
// back its text.
#include <cstdio>
#include <string>
#include <vector>

#include "host/reference_host.h"

namespace {

using Bytes = std::vector<unsigned char>;

const char* const KEY = "harvest moon";

std::string Printable(const Bytes& bytes) {
    std::string text;
    for (unsigned char byte : bytes) text += byte >= 0x20 && byte < 0x7F ? char(byte) : '.';
    return text;
}

std::string Hex(const Bytes& bytes, size_t most = 12) {
    std::string hex;
    char digits[4];
    for (size_t i = 0; i < bytes.size() && i < most; ++i) {
        std::snprintf(digits, sizeof digits, "%02x ", bytes[i]);
        hex += digits;
    }
    if (bytes.size() > most) hex += "...";
    return hex;
}

void Show(const char* label, const Bytes& bytes) {
    std::printf("   %-22s %-36s %s\n", label, ("\"" + Printable(bytes) + "\"").c_str(),
                Hex(bytes).c_str());
}

// How the host reports an error number to its user; the wording is the host's.
const char* ErrorText(int32_t number) {
    switch (number) {
        case 182:
            return "the data cannot be had";
        case 302:
            return "the first argument must be character data";
        default:
            return "service failure";
    }
}

bool Check(const char* what, const Bytes& got, const Bytes& want) {
    const bool same = got == want;
    std::printf("   %-22s %s: %s\n", "", what, same ? "yes" : "NO");
    return same;
}

struct Demo {
    ReferenceHost host;

    // Calls a function and returns its character result (empty, with the error shown, on error).
    Bytes Call(const char* name, const HostValue& first) {
        host.ClearRecords();
        if (!host.Call(name, first, host.Character(std::string(KEY)))) {
            std::printf("   the host refused the call to %s\n", name);
            return {};
        }
        for (int32_t error : host.errors) {
            std::printf("   %s reported error %d: %s\n", name, error, ErrorText(error));
        }
        return host.result ? host.resultBytes : Bytes{};
    }
};

}  // namespace

int main(int argc, char** argv) {
    Demo demo;
    ReferenceHost& host = demo.host;
    const std::string library = argc > 1 ? argv[1] : DefaultLibraryPath();
    std::string error;
    if (!host.Start(library, 64, 16, 1, &error)) {
        std::fprintf(stderr, "demo: cannot load %s: %s\n", library.c_str(), error.c_str());
        return 2;
    }
    std::printf("hostcrypt demo: a host loads %s and calls its functions\n", library.c_str());
    for (uint16_t row = 0; row < host.functions->count; ++row) {
        std::printf("   function %s(%s)\n", host.functions->rows[row].name,
                    host.functions->rows[row].paramTypes);
    }
    std::printf("   key \"%s\"\n", KEY);
    bool restored = true;

    std::printf("\n1. A character value: transformed and returned\n");
    const std::string message = "Meet me at the old mill at noon.";
    const Bytes plain(message.begin(), message.end());
    Show("ENCRYPT(value)  in", plain);
    const Bytes secret = demo.Call("ENCRYPT", host.Character(message));
    Show("                out", secret);
    const Bytes back = demo.Call("DECRYPT", host.Character(secret));
    Show("DECRYPT(result) out", back);
    restored &= Check("restored", back, plain);

    std::printf("\n2. A reference to a variable: transformed and written back\n");
    host.SetCharacterVariable("note", "Gate code 4471, ask for Marta.");
    const Bytes note = host.VariableBytes("note");
    Show("note before", note);
    demo.Call("ENCRYPT", ReferenceHost::VariableRef("note"));
    Show("note after ENCRYPT", host.VariableBytes("note"));
    demo.Call("DECRYPT", ReferenceHost::VariableRef("note"));
    Show("note after DECRYPT", host.VariableBytes("note"));
    restored &= Check("restored", host.VariableBytes("note"), note);

    std::printf(
        "\n3. A reference to stored data: read, transformed, returned; the store is kept\n");
    const std::string record = "00017|Ada Lovelace|Analytical Engine Works|London";
    host.areas[1].bytes.assign(record.begin(), record.end());
    const HostValue field = ReferenceHost::StoredRef(1, 6, 12);  // the name field
    Show("stored field", Bytes(record.begin() + 6, record.begin() + 18));
    const Bytes fieldSecret = demo.Call("ENCRYPT", field);
    Show("ENCRYPT(field)", fieldSecret);
    Show("store afterwards",
         Bytes(host.areas[1].bytes.begin() + 6, host.areas[1].bytes.begin() + 18));
    restored &= Check("store unchanged", host.areas[1].bytes, Bytes(record.begin(), record.end()));
    restored &= Check("DECRYPT restores it", demo.Call("DECRYPT", host.Character(fieldSecret)),
                      Bytes(record.begin() + 6, record.begin() + 18));

    std::printf("\n4. An error: a reference to a numeric variable\n");
    host.SetVariable("count", ReferenceHost::Number(42));
    demo.Call("ENCRYPT", ReferenceHost::VariableRef("count"));
    const bool reported = host.errors.size() == 1 && host.errors[0] == 302;
    std::printf("   the variable keeps its value: %g\n", host.variables["count"].number);

    host.Stop();
    std::printf("\n%s\n", restored && reported ? "Every round trip restored its text."
                                               : "A round trip FAILED.");
    return restored && reported ? 0 : 1;
}
