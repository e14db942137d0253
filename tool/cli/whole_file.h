// Small files read whole: settings, key profiles and calibration samples.
#pragma once

#include <cstddef>
#include <string>

// Reads all of a file (a folder is an error) into `text`; 0 or a platform error code. Beyond
// `limit` bytes, stops and sets `tooLarge`.
int ReadWholeFile(const char* path, size_t limit, std::string* text, bool* tooLarge);
