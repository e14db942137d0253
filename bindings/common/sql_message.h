/* The messages of the SQL functions' errors, the same in every database. They say what is wrong
 * and where (the zero byte's offset, the constant at fault), and never hold a byte of the key
 * or of the data. */
#ifndef HOSTCRYPT_SQL_MESSAGE_H
#define HOSTCRYPT_SQL_MESSAGE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Room enough for every message below. */
#define HOSTCRYPT_SQL_MESSAGE_SIZE 256

/* Writes into `out` (`size` bytes, zero-terminated) why `function` refused its call with
 * `result`: `zero_at` is the zero byte's offset for HOSTCRYPT_ERROR_ZERO_BYTE, `problem` the
 * sentence of hostcrypt_sql_form_problem for HOSTCRYPT_ERROR_CONSTANTS and _PROFILE. */
void hostcrypt_sql_message(char* out, size_t size, const char* function, int result, size_t zero_at,
                           const char* problem);

/* The same for a number that does not fit the 32 bits of its field (`name`, as the constants
 * file calls it: "SEED_DIVISOR"), where the database hands over wider integers. */
void hostcrypt_sql_number_message(char* out, size_t size, const char* function, int result,
                                  const char* name);

#ifdef __cplusplus
}
#endif

#endif /* HOSTCRYPT_SQL_MESSAGE_H */
