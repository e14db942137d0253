// How data is written as text, on input and on output.
#pragma once

enum DataFormat { FORMAT_RAW = 0, FORMAT_HEX = 1, FORMAT_BASE64 = 2 };
