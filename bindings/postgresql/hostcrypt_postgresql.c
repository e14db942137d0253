/* The extension's SQL functions: hostcrypt_encrypt and hostcrypt_decrypt (one operation under
 * the host's two names) and their _constants and _profile forms, on bytea values under a bytea
 * or text key. Three C functions serve all twelve declarations of hostcrypt--1.0.sql:
 * pg_hostcrypt_crypt (the built-in constants), pg_hostcrypt_crypt_constants (constants given with
 * the call) and pg_hostcrypt_crypt_profile (the key's profile).
 *
 * Every function is immutable, strict and parallel safe: its result depends on its arguments
 * alone, and it keeps nothing between calls but the measured key of its call site. */
/* clang-format off: a server module includes postgres.h before anything else. */
#include "postgres.h"
/* clang-format on */

#include <hostcrypt.h>

#include "fmgr.h"
#include "sql_key.h"
#include "sql_message.h"
#include "utils/lsyscache.h"

PG_MODULE_MAGIC;

PG_FUNCTION_INFO_V1(pg_hostcrypt_crypt);
PG_FUNCTION_INFO_V1(pg_hostcrypt_crypt_constants);
PG_FUNCTION_INFO_V1(pg_hostcrypt_crypt_profile);

/* A call site's key, in fn_extra: measured on its first row and again only when the key
 * changes. It lives in the function's memory context, which wipes it when it goes. */
typedef struct CallKey {
    MemoryContextCallback wipe;
    hostcrypt_sql_key cache;
} CallKey;

static void WipeCallKey(void* arg) {
    hostcrypt_sql_key_wipe(&((CallKey*)arg)->cache);
}

static CallKey* CallKeyOf(FunctionCallInfo fcinfo) {
    CallKey* key = (CallKey*)fcinfo->flinfo->fn_extra;
    if (key == NULL) {
        key = (CallKey*)MemoryContextAllocZero(fcinfo->flinfo->fn_mcxt, sizeof *key);
        hostcrypt_sql_key_init(&key->cache);
        key->wipe.func = WipeCallKey;
        key->wipe.arg = key;
        MemoryContextRegisterResetCallback(fcinfo->flinfo->fn_mcxt, &key->wipe);
        fcinfo->flinfo->fn_extra = key;
    }
    return key;
}

/* Raises the error of a refused call: SQLSTATE 22023, the function's SQL name, what is wrong and
 * where. Neither key nor data appear in it. */
static void pg_attribute_noreturn()
    Refuse(FunctionCallInfo fcinfo, int result, size_t zero_at, const char* problem) {
    char message[HOSTCRYPT_SQL_MESSAGE_SIZE];
    const char* name =
        OidIsValid(fcinfo->flinfo->fn_oid) ? get_func_name(fcinfo->flinfo->fn_oid) : NULL;
    hostcrypt_sql_message(message, sizeof message, name != NULL ? name : "hostcrypt", result,
                          zero_at, problem);
    ereport(ERROR, (errcode(ERRCODE_INVALID_PARAMETER_VALUE), errmsg_internal("%s", message),
                    result == HOSTCRYPT_ERROR_ZERO_BYTE
                        ? errhint("A value that holds a zero byte does not come back from a second "
                                  "pass as it was; pass allow_zero_bytes => true to transform it "
                                  "anyway.")
                        : 0));
    pg_unreachable();
}

/* Arguments: data bytea, key bytea or text (the same bytes), then the form's numbers, and
 * allow_zero_bytes boolean last (its SQL default is false). */
static Datum CryptUnder(FunctionCallInfo fcinfo, const hostcrypt_sql_form* form) {
    const bytea* data = PG_GETARG_BYTEA_PP(0);
    const bytea* key = PG_GETARG_BYTEA_PP(1);
    const bool allow_zero_bytes = PG_GETARG_BOOL(PG_NARGS() - 1);
    const size_t size = VARSIZE_ANY_EXHDR(data);
    CallKey* call = CallKeyOf(fcinfo);
    size_t zero_at = 0;
    bytea* result;
    int status =
        hostcrypt_sql_key_set(&call->cache, VARDATA_ANY(key), VARSIZE_ANY_EXHDR(key), form);
    if (status != HOSTCRYPT_OK) Refuse(fcinfo, status, 0, hostcrypt_sql_form_problem(form));

    result = (bytea*)palloc(VARHDRSZ + size);
    SET_VARSIZE(result, VARHDRSZ + size);
    memcpy(VARDATA(result), VARDATA_ANY(data), size);
    status = hostcrypt_key_crypt(&call->cache.key, VARDATA(result), size,
                                 allow_zero_bytes ? HOSTCRYPT_ALLOW_ZERO_BYTES : 0u, &zero_at);
    if (status != HOSTCRYPT_OK) Refuse(fcinfo, status, zero_at, NULL);
    PG_RETURN_BYTEA_P(result);
}

/* hostcrypt_encrypt / hostcrypt_decrypt(data, key, allow_zero_bytes) */
Datum pg_hostcrypt_crypt(PG_FUNCTION_ARGS) {
    const hostcrypt_sql_form form = hostcrypt_sql_built_in();
    return CryptUnder(fcinfo, &form);
}

/* ...(data, key, weight_floor, seed_divisor, stream_modulus, allow_zero_bytes) */
Datum pg_hostcrypt_crypt_constants(PG_FUNCTION_ARGS) {
    const hostcrypt_sql_form form =
        hostcrypt_sql_constants(PG_GETARG_INT32(2), PG_GETARG_INT32(3), PG_GETARG_INT32(4));
    return CryptUnder(fcinfo, &form);
}

/* ...(data, key, stream_modulus, seed, allow_zero_bytes) */
Datum pg_hostcrypt_crypt_profile(PG_FUNCTION_ARGS) {
    const hostcrypt_sql_form form = hostcrypt_sql_profile(PG_GETARG_INT32(2), PG_GETARG_INT32(3));
    return CryptUnder(fcinfo, &form);
}
