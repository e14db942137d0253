// The benchmark's copy of the library: the product's rows plus FLOOR, the least any function
// can do (hand its first argument back through the host), so that a call's cost can be set
// against the cost of being called at all.
#include <iterator>

#include "frame/function_table.h"
#include "frame/services.h"
#include "transform/crypt_functions.h"

namespace {

void HC_FASTCALL Floor(ParamBlock* params) {
    ReturnValue(&params->slot[0]);
}

constexpr FunctionEntry ROWS[] = {
    CRYPT_FUNCTION_ROWS[0],
    CRYPT_FUNCTION_ROWS[1],
    {"FLOOR", Floor, 1, "?"},
};
static_assert(std::size(CRYPT_FUNCTION_ROWS) == 2, "the table lists every product row");

}  // namespace

const FunctionTable libraryFunctions = {0, static_cast<uint16_t>(std::size(ROWS)), ROWS};
