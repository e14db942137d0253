// A layer kept apart from the operating system that reaches for it.
#pragma once

#include <cstdint>
#include <unistd.h>
