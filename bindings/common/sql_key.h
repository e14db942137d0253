/* The key of an SQL function's calls, measured once while it repeats.
 *
 * A database calls the function once a row, mostly under the same key. Each call site keeps one
 * hostcrypt_sql_key (PostgreSQL in fn_extra, SQLite as auxiliary data of the key argument) and
 * hands it every row's key; the key is measured again only when its bytes or the way its
 * keystream is made change. Comparing costs a pass over the key's bytes, measuring a pass over a
 * kilobyte. */
#ifndef HOSTCRYPT_SQL_KEY_H
#define HOSTCRYPT_SQL_KEY_H

#include <hostcrypt.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* How a call's keystream is made: the built-in constants, constants given with the call, or the
 * key's profile. */
enum {
    HOSTCRYPT_SQL_BUILT_IN = 0,
    HOSTCRYPT_SQL_CONSTANTS = 1,
    HOSTCRYPT_SQL_PROFILE = 2,
};

typedef struct hostcrypt_sql_form {
    int kind;                      /* HOSTCRYPT_SQL_ */
    hostcrypt_constants constants; /* for HOSTCRYPT_SQL_CONSTANTS */
    hostcrypt_profile profile;     /* for HOSTCRYPT_SQL_PROFILE; certain_length -1 */
} hostcrypt_sql_form;

hostcrypt_sql_form hostcrypt_sql_built_in(void);
hostcrypt_sql_form hostcrypt_sql_constants(int32_t weight_floor, int32_t seed_divisor,
                                           int32_t stream_modulus);
hostcrypt_sql_form hostcrypt_sql_profile(int32_t stream_modulus, int32_t seed);

/* Null when the form's numbers are usable, otherwise why not (the C API's sentence). */
const char* hostcrypt_sql_form_problem(const hostcrypt_sql_form* form);

typedef struct hostcrypt_sql_key {
    hostcrypt_key key;       /* measured */
    hostcrypt_sql_form form; /* under which */
    int result;              /* of measuring it: HOSTCRYPT_OK or the error every call gets */
    int filled;              /* 0 until the first key */
    size_t length;           /* bytes of the key that count */
    unsigned char bytes[HOSTCRYPT_KEY_CAPACITY];
} hostcrypt_sql_key;

/* An empty cache. Zeroed memory is one as well. */
void hostcrypt_sql_key_init(hostcrypt_sql_key* cache);

/* Makes `cache` hold the key of `size` bytes at `bytes` (only the first HOSTCRYPT_KEY_CAPACITY
 * bytes up to the first zero byte count) under `form`, measuring it only if it differs from the
 * one held. Returns the result of measuring it: HOSTCRYPT_OK, or why the key cannot serve
 * (HOSTCRYPT_ERROR_KEY_SHORT, _CONSTANTS, _PROFILE). */
int hostcrypt_sql_key_set(hostcrypt_sql_key* cache, const void* bytes, size_t size,
                          const hostcrypt_sql_form* form);

/* Overwrites the key's copies; the cache is empty after. */
void hostcrypt_sql_key_wipe(hostcrypt_sql_key* cache);

#ifdef __cplusplus
}
#endif

#endif /* HOSTCRYPT_SQL_KEY_H */
