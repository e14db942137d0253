/* The key of an SQL function's calls, measured once while it repeats (see sql_key.h). */
#include "sql_key.h"

#include <string.h>

hostcrypt_sql_form hostcrypt_sql_built_in(void) {
    hostcrypt_sql_form form;
    memset(&form, 0, sizeof form);
    form.kind = HOSTCRYPT_SQL_BUILT_IN;
    form.profile.certain_length = -1;
    return form;
}

hostcrypt_sql_form hostcrypt_sql_constants(int32_t weight_floor, int32_t seed_divisor,
                                           int32_t stream_modulus) {
    hostcrypt_sql_form form = hostcrypt_sql_built_in();
    form.kind = HOSTCRYPT_SQL_CONSTANTS;
    form.constants.weight_floor = weight_floor;
    form.constants.seed_divisor = seed_divisor;
    form.constants.stream_modulus = stream_modulus;
    return form;
}

hostcrypt_sql_form hostcrypt_sql_profile(int32_t stream_modulus, int32_t seed) {
    hostcrypt_sql_form form = hostcrypt_sql_built_in();
    form.kind = HOSTCRYPT_SQL_PROFILE;
    form.profile.stream_modulus = stream_modulus;
    form.profile.seed = seed;
    return form;
}

const char* hostcrypt_sql_form_problem(const hostcrypt_sql_form* form) {
    switch (form->kind) {
        case HOSTCRYPT_SQL_CONSTANTS:
            return hostcrypt_constants_problem(&form->constants);
        case HOSTCRYPT_SQL_PROFILE:
            return hostcrypt_profile_problem(&form->profile);
        default:
            return NULL;
    }
}

static int SameForm(const hostcrypt_sql_form* a, const hostcrypt_sql_form* b) {
    if (a->kind != b->kind) return 0;
    switch (a->kind) {
        case HOSTCRYPT_SQL_CONSTANTS:
            return a->constants.weight_floor == b->constants.weight_floor &&
                   a->constants.seed_divisor == b->constants.seed_divisor &&
                   a->constants.stream_modulus == b->constants.stream_modulus;
        case HOSTCRYPT_SQL_PROFILE:
            return a->profile.stream_modulus == b->profile.stream_modulus &&
                   a->profile.seed == b->profile.seed &&
                   a->profile.certain_length == b->profile.certain_length;
        default:
            return 1;
    }
}

void hostcrypt_sql_key_init(hostcrypt_sql_key* cache) {
    memset(cache, 0, sizeof *cache);
}

int hostcrypt_sql_key_set(hostcrypt_sql_key* cache, const void* bytes, size_t size,
                          const hostcrypt_sql_form* form) {
    const void* zero;
    size_t length;
    if (size > HOSTCRYPT_KEY_CAPACITY) size = HOSTCRYPT_KEY_CAPACITY;
    zero = size > 0 ? memchr(bytes, 0, size) : NULL;
    length =
        zero != NULL ? (size_t)((const unsigned char*)zero - (const unsigned char*)bytes) : size;
    if (cache->filled && cache->length == length && SameForm(&cache->form, form) &&
        (length == 0 || memcmp(cache->bytes, bytes, length) == 0))
        return cache->result;

    /* The bytes past the key stay zero, so that a wipe need not know how long it was. */
    if (length > 0) memcpy(cache->bytes, bytes, length);
    if (cache->length > length) memset(cache->bytes + length, 0, cache->length - length);
    cache->length = length;
    cache->form = *form;
    /* Each of these sets the whole of cache->key up, or clears it when the key cannot serve. */
    switch (form->kind) {
        case HOSTCRYPT_SQL_CONSTANTS:
            cache->result =
                hostcrypt_key_init_constants(&cache->key, cache->bytes, length, &form->constants);
            break;
        case HOSTCRYPT_SQL_PROFILE:
            cache->result =
                hostcrypt_key_init_profile(&cache->key, cache->bytes, length, &form->profile);
            break;
        default:
            cache->result = hostcrypt_key_init(&cache->key, cache->bytes, length);
            break;
    }
    cache->filled = 1;
    return cache->result;
}

void hostcrypt_sql_key_wipe(hostcrypt_sql_key* cache) {
    /* Through a volatile pointer, so that the stores into memory about to be freed are kept. */
    volatile unsigned char* bytes = (volatile unsigned char*)cache->bytes;
    size_t i;
    for (i = 0; i < cache->length; ++i) bytes[i] = 0;
    hostcrypt_key_wipe(&cache->key);
    cache->length = 0;
    cache->filled = 0;
    cache->result = HOSTCRYPT_OK;
}
