// A folder of one test's own under the system's temporary one.
#pragma once

#include <filesystem>
#include <random>
#include <string>

// Named with `prefix` and a random part, and made here by whichever run gets to a name first, so
// that two runs of the suite at once (two builds on one machine) never share a folder: a name made
// from the test's alone had one run's clean-up remove another's files in the middle of a test.
inline std::filesystem::path FreshTestFolder(const std::string& prefix) {
    std::random_device device;
    for (;;) {
        const std::filesystem::path folder =
            std::filesystem::temp_directory_path() /
            (prefix + "-" + std::to_string(device()) + "-" + std::to_string(device()));
        if (std::filesystem::create_directory(folder)) return folder;
    }
}
