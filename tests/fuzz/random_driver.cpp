// A seeded driver for the fuzz target, for builds without libFuzzer: it runs every file of the
// seed corpus, then inputs drawn from a fixed seed, half of them mutations of the seeds and
// half fresh bytes. The same seed and run count give the same inputs on every machine.
//
//   dispatch_fuzz [--seed=N] [--runs=N] [--seconds=N] [--save=DIR] CORPUS_DIR...
//
// It stops after --runs inputs (0: no limit) or --seconds of wall time, whichever comes first.
// With --save, an input that breaks an invariant or draws a sanitizer report (the presets run
// the sanitizers with abort_on_error) is written to DIR/crash-input as the process dies, for
// replaying.
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern uint64_t dispatchFuzzRequests;
extern uint64_t dispatchFuzzExactCalls;
extern uint64_t dispatchFuzzReloads;

namespace {

using Input = std::vector<uint8_t>;

Input ReadFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return Input(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The input being run, for the dying process to leave behind.
const Input* currentInput = nullptr;
std::string crashPath;

extern "C" void SaveAndDie(int signal) {
    if (currentInput != nullptr && !crashPath.empty()) {
        if (std::FILE* file = std::fopen(crashPath.c_str(), "wb")) {
            std::fwrite(currentInput->data(), 1, currentInput->size(), file);
            std::fclose(file);
            std::fprintf(stderr, "dispatch_fuzz: the input is in %s\n", crashPath.c_str());
        }
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

Input Mutate(Input input, std::mt19937& random) {
    const int edits = 1 + static_cast<int>(random() % 8);
    for (int e = 0; e < edits; ++e) {
        const size_t at = input.empty() ? 0 : random() % input.size();
        switch (random() % 5) {
            case 0:  // flip a bit
                if (!input.empty())
                    input[at] = static_cast<uint8_t>(input[at] ^ (1u << (random() % 8)));
                break;
            case 1:  // a new byte
                if (!input.empty()) input[at] = static_cast<uint8_t>(random());
                break;
            case 2:  // insert bytes
                for (int n = static_cast<int>(random() % 8); n > 0; --n) {
                    input.insert(input.begin() + static_cast<std::ptrdiff_t>(at),
                                 static_cast<uint8_t>(random()));
                }
                break;
            case 3:  // drop bytes
                if (!input.empty()) {
                    const size_t n = std::min<size_t>(input.size() - at, random() % 8);
                    input.erase(input.begin() + static_cast<std::ptrdiff_t>(at),
                                input.begin() + static_cast<std::ptrdiff_t>(at + n));
                }
                break;
            default:  // an edge value
                if (!input.empty()) {
                    static const uint8_t EDGES[] = {0, 1, 0x7F, 0x80, 0xFE, 0xFF};
                    input[at] = EDGES[random() % sizeof EDGES];
                }
                break;
        }
    }
    return input;
}

}  // namespace

int main(int argc, char** argv) {
    uint32_t seed = 1;
    uint64_t runs = 10000;
    double seconds = 0;
    std::string save;
    std::vector<Input> corpus;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--seed=", 0) == 0) {
            seed = static_cast<uint32_t>(std::strtoul(arg.c_str() + 7, nullptr, 10));
        } else if (arg.rfind("--runs=", 0) == 0) {
            runs = std::strtoull(arg.c_str() + 7, nullptr, 10);
        } else if (arg.rfind("--seconds=", 0) == 0) {
            seconds = std::strtod(arg.c_str() + 10, nullptr);
        } else if (arg.rfind("--save=", 0) == 0) {
            save = arg.substr(7);
        } else {
            for (const auto& entry : std::filesystem::directory_iterator(arg)) {
                if (entry.is_regular_file()) corpus.push_back(ReadFile(entry.path()));
            }
        }
    }

    const auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    if (!save.empty()) {
        crashPath = save + "/crash-input";
        std::signal(SIGABRT, SaveAndDie);
        std::signal(SIGSEGV, SaveAndDie);
    }
    auto run = [&](const Input& input) {
        currentInput = &input;
        LLVMFuzzerTestOneInput(input.data(), input.size());
        currentInput = nullptr;
    };

    for (const Input& input : corpus) run(input);
    std::mt19937 random(seed);
    uint64_t done = 0;
    while ((runs == 0 || done < runs) && (seconds <= 0 || elapsed() < seconds)) {
        Input input;
        if (!corpus.empty() && random() % 2 == 0) {
            input = Mutate(corpus[random() % corpus.size()], random);
        } else {
            input.resize(random() % 600);
            for (uint8_t& byte : input) byte = static_cast<uint8_t>(random());
        }
        run(input);
        ++done;
    }
    const double seconds_taken = elapsed();
    std::printf(
        "dispatch_fuzz: seed %u, %zu seeds and %llu inputs (%llu requests, %llu calls checked "
        "byte for byte, %llu reloads of the library) in %.1f s (%.0f inputs/s), no invariant "
        "broken\n",
        seed, corpus.size(), static_cast<unsigned long long>(done),
        static_cast<unsigned long long>(dispatchFuzzRequests),
        static_cast<unsigned long long>(dispatchFuzzExactCalls),
        static_cast<unsigned long long>(dispatchFuzzReloads), seconds_taken,
        seconds_taken > 0 ? static_cast<double>(done + corpus.size()) / seconds_taken : 0.0);
    return 0;
}
