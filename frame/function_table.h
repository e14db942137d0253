#pragma once

#include "frame/records.h"

// The functions this library announces to the host, in static data for as long as the library
// is loaded. The frame only reads it: each library built on the frame defines it once, in the
// one file that names what that library offers, as a program defines main.
extern const FunctionTable libraryFunctions;
