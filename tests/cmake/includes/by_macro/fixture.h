// An include whose header only the preprocessor knows.
#pragma once

#define FIXTURE_HEADER <unistd.h>
#include FIXTURE_HEADER
