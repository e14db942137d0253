/* The SQLite extension: hostcrypt_encrypt and hostcrypt_decrypt (one operation under the host's
 * two names) and their _constants and _profile forms, as in the PostgreSQL extension:
 *   hostcrypt_encrypt(data, key [, allow_zero_bytes])
 *   hostcrypt_encrypt_constants(data, key, weight_floor, seed_divisor, stream_modulus
 *                               [, allow_zero_bytes])
 *   hostcrypt_encrypt_profile(data, key, stream_modulus, seed [, allow_zero_bytes])
 * and the same for hostcrypt_decrypt. Data and key are BLOB or TEXT (a TEXT's UTF-8 bytes), the
 * numbers INTEGER; the result is a BLOB, and NULL in any argument gives NULL. Errors carry the
 * messages of the PostgreSQL extension (sql_message.h).
 *
 * Every function is deterministic (its result depends on its arguments alone, so it serves
 * generated columns and indexes) and innocuous (it reads nothing and changes nothing beyond its
 * arguments, so it serves views and triggers under PRAGMA trusted_schema=OFF).
 *
 * Load it as `.load ./hostcrypt` in the sqlite3 shell, or with load_extension(); the entry point
 * is sqlite3_hostcrypt_init. */
#include <hostcrypt.h>
#include <limits.h>
#include <sqlite3ext.h>
#include <string.h>

#include "sql_key.h"
#include "sql_message.h"

SQLITE_EXTENSION_INIT1

/* One SQL function: its name and how its keystream is made. */
typedef struct SqlFunction {
    const char* name;
    int kind; /* HOSTCRYPT_SQL_ */
} SqlFunction;

/* The numbers each kind takes after data and key, as the constants file names them. */
static const char* const NUMBER_NAMES[][3] = {
    {NULL, NULL, NULL},
    {"WEIGHT_FLOOR", "SEED_DIVISOR", "STREAM_MODULUS"},
    {"STREAM_MODULUS", "SEED", NULL},
};
static const int NUMBER_COUNTS[] = {0, 3, 2};

static void Fail(sqlite3_context* context, const char* message) {
    sqlite3_result_error(context, message, -1);
}

static void FailResult(sqlite3_context* context, const SqlFunction* function, int result,
                       size_t zero_at, const char* problem) {
    char message[HOSTCRYPT_SQL_MESSAGE_SIZE];
    hostcrypt_sql_message(message, sizeof message, function->name, result, zero_at, problem);
    Fail(context, message);
}

/* Points `*bytes` at a BLOB's bytes or a TEXT's UTF-8 bytes; 0 for another type. */
static int BytesOf(sqlite3_value* value, const void** bytes, size_t* size) {
    switch (sqlite3_value_type(value)) {
        case SQLITE_BLOB:
            *bytes = sqlite3_value_blob(value);
            break;
        case SQLITE_TEXT:
            *bytes = sqlite3_value_text(value);
            break;
        default:
            return 0;
    }
    *size = (size_t)sqlite3_value_bytes(value);
    return 1;
}

/* Reads `value`, an INTEGER that must fit 32 bits, into `*number`; on failure sets the error
 * and returns 0. `name` is the number's, as the constants file calls it. */
static int NumberOf(sqlite3_context* context, const SqlFunction* function, sqlite3_value* value,
                    const char* name, int32_t* number) {
    char message[HOSTCRYPT_SQL_MESSAGE_SIZE];
    sqlite3_int64 wide;
    if (sqlite3_value_type(value) != SQLITE_INTEGER) {
        sqlite3_snprintf(sizeof message, message, "%s: %s must be an INTEGER", function->name,
                         name);
        Fail(context, message);
        return 0;
    }
    wide = sqlite3_value_int64(value);
    if (wide > INT32_MAX) {
        hostcrypt_sql_number_message(message, sizeof message, function->name,
                                     function->kind == HOSTCRYPT_SQL_PROFILE
                                         ? HOSTCRYPT_ERROR_PROFILE
                                         : HOSTCRYPT_ERROR_CONSTANTS,
                                     name);
        Fail(context, message);
        return 0;
    }
    /* Below the 32 bits, the least 32-bit number is refused with the right reason. */
    *number = wide < INT32_MIN ? INT32_MIN : (int32_t)wide;
    return 1;
}

static void FreeKey(void* key) {
    hostcrypt_sql_key_wipe((hostcrypt_sql_key*)key);
    sqlite3_free(key);
}

static void Crypt(sqlite3_context* context, int count, sqlite3_value** arguments) {
    const SqlFunction* function = (const SqlFunction*)sqlite3_user_data(context);
    const int numbers = NUMBER_COUNTS[function->kind];
    int32_t number[3] = {0, 0, 0};
    hostcrypt_sql_form form;
    const void* data;
    const void* key_bytes;
    size_t size, key_size, zero_at = 0;
    unsigned flags = 0;
    hostcrypt_sql_key* key;
    unsigned char* result;
    int i, status, fresh;

    for (i = 0; i < count; ++i)
        if (sqlite3_value_type(arguments[i]) == SQLITE_NULL) return; /* NULL in, NULL out */
    for (i = 0; i < numbers; ++i)
        if (!NumberOf(context, function, arguments[2 + i], NUMBER_NAMES[function->kind][i],
                      &number[i]))
            return;
    if (count > 2 + numbers) {
        if (sqlite3_value_type(arguments[count - 1]) != SQLITE_INTEGER) {
            char message[HOSTCRYPT_SQL_MESSAGE_SIZE];
            sqlite3_snprintf(sizeof message, message,
                             "%s: allow_zero_bytes must be an INTEGER (0 or 1)", function->name);
            Fail(context, message);
            return;
        }
        if (sqlite3_value_int64(arguments[count - 1]) != 0) flags = HOSTCRYPT_ALLOW_ZERO_BYTES;
    }
    switch (function->kind) {
        case HOSTCRYPT_SQL_CONSTANTS:
            form = hostcrypt_sql_constants(number[0], number[1], number[2]);
            break;
        case HOSTCRYPT_SQL_PROFILE:
            form = hostcrypt_sql_profile(number[0], number[1]);
            break;
        default:
            form = hostcrypt_sql_built_in();
            break;
    }
    if (!BytesOf(arguments[1], &key_bytes, &key_size)) {
        char message[HOSTCRYPT_SQL_MESSAGE_SIZE];
        sqlite3_snprintf(sizeof message, message, "%s: the key must be a BLOB or TEXT",
                         function->name);
        Fail(context, message);
        return;
    }

    /* The key measured for this call site, kept with the key argument while it stays the same.
     * SQLite may drop a new one at once, in sqlite3_set_auxdata (it does for a key that is not a
     * constant): it is handed over only after its last use. One SQLite holds already stays. */
    key = (hostcrypt_sql_key*)sqlite3_get_auxdata(context, 1);
    fresh = key == NULL;
    if (fresh) {
        key = (hostcrypt_sql_key*)sqlite3_malloc((int)sizeof *key);
        if (key == NULL) {
            sqlite3_result_error_nomem(context);
            return;
        }
        hostcrypt_sql_key_init(key);
    }
    status = hostcrypt_sql_key_set(key, key_bytes, key_size, &form);
    if (status != HOSTCRYPT_OK) {
        FailResult(context, function, status, 0, hostcrypt_sql_form_problem(&form));
    } else if (!BytesOf(arguments[0], &data, &size)) {
        char message[HOSTCRYPT_SQL_MESSAGE_SIZE];
        sqlite3_snprintf(sizeof message, message, "%s: the data must be a BLOB or TEXT",
                         function->name);
        Fail(context, message);
    } else if (size == 0) {
        sqlite3_result_zeroblob(context, 0);
    } else if ((result = (unsigned char*)sqlite3_malloc64(size)) == NULL) {
        sqlite3_result_error_nomem(context);
    } else {
        memcpy(result, data, size);
        status = hostcrypt_key_crypt(&key->key, result, size, flags, &zero_at);
        if (status == HOSTCRYPT_OK) {
            sqlite3_result_blob64(context, result, size, sqlite3_free);
        } else {
            sqlite3_free(result);
            FailResult(context, function, status, zero_at, NULL);
        }
    }
    if (fresh) sqlite3_set_auxdata(context, 1, key, FreeKey);
}

static const SqlFunction FUNCTIONS[] = {
    {"hostcrypt_encrypt", HOSTCRYPT_SQL_BUILT_IN},
    {"hostcrypt_decrypt", HOSTCRYPT_SQL_BUILT_IN},
    {"hostcrypt_encrypt_constants", HOSTCRYPT_SQL_CONSTANTS},
    {"hostcrypt_decrypt_constants", HOSTCRYPT_SQL_CONSTANTS},
    {"hostcrypt_encrypt_profile", HOSTCRYPT_SQL_PROFILE},
    {"hostcrypt_decrypt_profile", HOSTCRYPT_SQL_PROFILE},
};

#ifdef _WIN32
__declspec(dllexport)
#else
__attribute__((visibility("default")))
#endif
    int sqlite3_hostcrypt_init(sqlite3* db, char** error, const sqlite3_api_routines* api) {
    const int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    size_t i;
    int optional;
    (void)error;
    SQLITE_EXTENSION_INIT2(api);
    for (i = 0; i < sizeof FUNCTIONS / sizeof FUNCTIONS[0]; ++i) {
        /* Each with and without allow_zero_bytes. */
        for (optional = 0; optional <= 1; ++optional) {
            const int arguments = 2 + NUMBER_COUNTS[FUNCTIONS[i].kind] + optional;
            const int rc =
                sqlite3_create_function_v2(db, FUNCTIONS[i].name, arguments, flags,
                                           (void*)&FUNCTIONS[i], Crypt, NULL, NULL, NULL);
            if (rc != SQLITE_OK) return rc;
        }
    }
    return SQLITE_OK;
}
