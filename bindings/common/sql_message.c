/* The messages of the SQL functions' errors (see sql_message.h). */
#include "sql_message.h"

#include <hostcrypt.h>
#include <stdio.h>

void hostcrypt_sql_message(char* out, size_t size, const char* function, int result, size_t zero_at,
                           const char* problem) {
    switch (result) {
        case HOSTCRYPT_ERROR_KEY_SHORT:
            snprintf(out, size,
                     "%s: the key has fewer than 3 characters (it ends at its first zero byte)",
                     function);
            break;
        case HOSTCRYPT_ERROR_ZERO_BYTE:
            snprintf(out, size, "%s: the data holds a zero byte at offset %zu", function, zero_at);
            break;
        case HOSTCRYPT_ERROR_CONSTANTS:
            snprintf(out, size, "%s: the constants are out of range: %s", function,
                     problem != NULL ? problem : "(no reason given)");
            break;
        case HOSTCRYPT_ERROR_PROFILE:
            snprintf(out, size, "%s: the key profile is out of range: %s", function,
                     problem != NULL ? problem : "(no reason given)");
            break;
        default:
            snprintf(out, size, "%s: %s", function, hostcrypt_strerror(result));
            break;
    }
}

void hostcrypt_sql_number_message(char* out, size_t size, const char* function, int result,
                                  const char* name) {
    char problem[64];
    snprintf(problem, sizeof problem, "%s must be at most 2147483647", name);
    hostcrypt_sql_message(out, size, function, result, 0, problem);
}
