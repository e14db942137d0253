#pragma once

#include "frame/records.h"

// The functions this library announces to the host, in static data for as long as the library
// is loaded.
extern const FunctionTable libraryFunctions;
