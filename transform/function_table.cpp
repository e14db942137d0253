// hostcrypt's function table: ENCRYPT and DECRYPT, nothing else.
#include "frame/function_table.h"

#include <iterator>

#include "transform/crypt_functions.h"

const FunctionTable libraryFunctions = {0, static_cast<uint16_t>(std::size(CRYPT_FUNCTION_ROWS)),
                                        CRYPT_FUNCTION_ROWS};
