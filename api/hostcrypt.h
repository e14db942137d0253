/*
 * hostcrypt.h: the keyed byte transform behind the host application's ENCRYPT and DECRYPT,
 * for programs and language bindings.
 *
 * The transform changes a run of bytes in place under a key. It undoes itself: applied a
 * second time with the same key to data of the same length that holds no zero byte, it gives
 * the data back, so one operation serves for encrypting and decrypting (the host's two names
 * are one function). It never turns a non-zero byte into a zero byte. The keystream depends on
 * the value's length: each value (a field, a column's cell) is one run, and a text transformed
 * whole and the same text transformed in two halves give different bytes.
 *
 * It hides text from casual reading. It is NOT strong encryption: do not use it to protect
 * anything from someone who wants to read it.
 *
 * The rules are those of the host:
 *  - Only the first HOSTCRYPT_KEY_CAPACITY (1024) bytes of a key count, and a key ends at its
 *    first zero byte.
 *  - A key of fewer than HOSTCRYPT_KEY_MIN_LENGTH (3) characters is an error here
 *    (HOSTCRYPT_ERROR_KEY_SHORT). The host leaves data unchanged under such a key; a program
 *    that migrates data should hear of it rather than copy the data through unchanged.
 *  - Data that holds a zero byte is an error (HOSTCRYPT_ERROR_ZERO_BYTE) unless the call passes
 *    HOSTCRYPT_ALLOW_ZERO_BYTES: such data does not come back from a second pass as it was.
 *  - A value is at most HOSTCRYPT_LENGTH_MAX (2^31 - 1) bytes: the transform counts in signed
 *    32 bits.
 *
 * Three constants fix the transform (WEIGHT_FLOOR, SEED_DIVISOR, STREAM_MODULUS). Data written
 * by one installation reads back in another only when the three agree. Every function comes in
 * three forms: with this library's built-in constants, with constants given at run time (read
 * from a constants file that `hostcrypt version` prints), and with one key's profile (the
 * modulus and seed that `hostcrypt calibrate` finds from known values).
 *
 * Use: measure a key once with one of the hostcrypt_key_init functions, then transform any
 * number of values under it with hostcrypt_key_crypt. A hostcrypt_key is a plain struct that
 * the caller allocates; once set up it is only read, so any number of threads may use one at
 * once. The one-shot functions (hostcrypt_crypt and its forms) measure the key on every call.
 *
 * Every function returns HOSTCRYPT_OK (0) or one of the HOSTCRYPT_ERROR_ codes below, and
 * leaves the data untouched when it fails. None throws, aborts, prints, allocates on the
 * transform's road, or keeps state between calls; all are safe to call from any thread.
 *
 * Link with pkg-config (`pkg-config --cflags --libs hostcrypt`) or CMake
 * (`find_package(hostcrypt)`, target `hostcrypt::hostcrypt`, or `hostcrypt::hostcrypt_static`).
 */
#ifndef HOSTCRYPT_H
#define HOSTCRYPT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(HOSTCRYPT_BUILDING) && (defined(__GNUC__) || defined(__clang__))
#define HOSTCRYPT_API __attribute__((visibility("default")))
#else
#define HOSTCRYPT_API
#endif

/* The version of this header. hostcrypt_version_number() gives the library's, which may be
 * newer: the same major version keeps every call and struct of this header as it is. */
#define HOSTCRYPT_VERSION "1.1.0"
#define HOSTCRYPT_VERSION_MAJOR 1
#define HOSTCRYPT_VERSION_MINOR 1
#define HOSTCRYPT_VERSION_PATCH 0
#define HOSTCRYPT_VERSION_NUMBER \
    (HOSTCRYPT_VERSION_MAJOR * 1000000 + HOSTCRYPT_VERSION_MINOR * 1000 + HOSTCRYPT_VERSION_PATCH)

#define HOSTCRYPT_KEY_CAPACITY 1024
#define HOSTCRYPT_KEY_MIN_LENGTH 3
#define HOSTCRYPT_LENGTH_MAX 2147483647

/* Results. */
#define HOSTCRYPT_OK 0
#define HOSTCRYPT_ERROR_ARGUMENT                                                              \
    1                               /* a null pointer where an address is needed, or a window \
                                       outside its run */
#define HOSTCRYPT_ERROR_KEY_SHORT 2 /* fewer than 3 characters before the key's first zero byte */
#define HOSTCRYPT_ERROR_ZERO_BYTE \
    3                              /* the data holds a zero byte (see HOSTCRYPT_ALLOW_ZERO_BYTES) */
#define HOSTCRYPT_ERROR_TOO_LONG 4 /* a value longer than HOSTCRYPT_LENGTH_MAX bytes */
#define HOSTCRYPT_ERROR_CONSTANTS 5 /* constants out of range (hostcrypt_constants_problem) */
#define HOSTCRYPT_ERROR_PROFILE 6   /* a profile out of range */
#define HOSTCRYPT_ERROR_UNCERTAIN                                           \
    7                             /* longer than the profile settles, under \
                                     HOSTCRYPT_REQUIRE_CERTAIN */
#define HOSTCRYPT_ERROR_FORMAT 8  /* a constants or profile text that does not read */
#define HOSTCRYPT_ERROR_IO 9      /* a file that cannot be read */
#define HOSTCRYPT_ERROR_MEMORY 10 /* no memory for reading a file */

/* Flags for the transform's calls; 0 for none. */
#define HOSTCRYPT_ALLOW_ZERO_BYTES 1u /* transform data that holds a zero byte anyway */
#define HOSTCRYPT_REQUIRE_CERTAIN 2u  /* under a profile: refuse a value longer than it settles */

/* The transform's three constants. Ranges: weight_floor 1 .. 2^30, seed_divisor and
 * stream_modulus 1 .. 2^31 - 1. */
typedef struct hostcrypt_constants {
    int32_t weight_floor;
    int32_t seed_divisor;
    int32_t stream_modulus;
} hostcrypt_constants;

/* One key's profile under another installation's constants: everything of them that the
 * keystream needs for that key. stream_modulus 1 .. 2^31 - 1, seed 0 .. stream_modulus;
 * certain_length is the longest value known to decrypt exactly, or -1 for any length. */
typedef struct hostcrypt_profile {
    int32_t stream_modulus;
    int32_t seed;
    int64_t certain_length;
} hostcrypt_profile;

/* A measured key. Its fields are private: set it up with a hostcrypt_key_init function, read it
 * through the calls below, and clear it with hostcrypt_key_wipe when done (it holds a copy of
 * the key). Copying the struct copies the key. */
typedef struct hostcrypt_key {
    unsigned char bytes_[HOSTCRYPT_KEY_CAPACITY + 4]; /* the key, its zero, padding */
    int32_t length_;                                  /* characters that count */
    int32_t seed_rest_;                               /* the keystream's seed minus one */
    int32_t modulus_;                                 /* the keystream's modulus */
    int32_t kind_;                                    /* how the keystream is made */
    int64_t certain_length_;                          /* -1: any length */
} hostcrypt_key;

/* The library's version as text ("1.1.0") and as HOSTCRYPT_VERSION_NUMBER gives it. */
HOSTCRYPT_API const char* hostcrypt_version(void);
HOSTCRYPT_API int hostcrypt_version_number(void);

/* The constants this library was built with. */
HOSTCRYPT_API hostcrypt_constants hostcrypt_builtin_constants(void);

/* An English sentence for a result code, never null ("unknown result" for codes it does not
 * know). Static text: it names no key and no data. */
HOSTCRYPT_API const char* hostcrypt_strerror(int result);

/* Null when the constants are usable, otherwise why not, as a static English sentence
 * ("WEIGHT_FLOOR must be at most 1073741824"). */
HOSTCRYPT_API const char* hostcrypt_constants_problem(const hostcrypt_constants* constants);

/* The same for a key profile ("SEED must lie between 0 and STREAM_MODULUS"). */
HOSTCRYPT_API const char* hostcrypt_profile_problem(const hostcrypt_profile* profile);

/* Sets up `key` from `key_size` bytes at `key_bytes`: the first HOSTCRYPT_KEY_CAPACITY of them,
 * up to the first zero byte. With constants (null: the built-in ones) or with a profile.
 * HOSTCRYPT_ERROR_KEY_SHORT for a key of fewer than three characters, _CONSTANTS or _PROFILE
 * for values out of range; on failure `key` is cleared and every transform under it fails with
 * the same result. */
HOSTCRYPT_API int hostcrypt_key_init(hostcrypt_key* key, const void* key_bytes, size_t key_size);
HOSTCRYPT_API int hostcrypt_key_init_constants(hostcrypt_key* key, const void* key_bytes,
                                               size_t key_size,
                                               const hostcrypt_constants* constants);
HOSTCRYPT_API int hostcrypt_key_init_profile(hostcrypt_key* key, const void* key_bytes,
                                             size_t key_size, const hostcrypt_profile* profile);

/* Overwrites the key's copy in memory. */
HOSTCRYPT_API void hostcrypt_key_wipe(hostcrypt_key* key);

/* The number of key characters that count (up to 1024), or 0 for a key that failed to set up. */
HOSTCRYPT_API size_t hostcrypt_key_length(const hostcrypt_key* key);

/* The longest value that the key's profile settles, or -1 for any length (every key set up
 * without a profile, and a profile that settles every length). */
HOSTCRYPT_API int64_t hostcrypt_key_certain_length(const hostcrypt_key* key);

/* Transforms the `size` bytes at `data` in place, as one value, under `key`. With a zero byte in
 * the data and without HOSTCRYPT_ALLOW_ZERO_BYTES, returns HOSTCRYPT_ERROR_ZERO_BYTE having
 * changed nothing, and stores the first zero byte's offset in `*zero_at` (which may be null). An
 * empty value (size 0) succeeds and changes nothing; `data` may then be null. */
HOSTCRYPT_API int hostcrypt_key_crypt(const hostcrypt_key* key, void* data, size_t size,
                                      unsigned flags, size_t* zero_at);

/* Transforms bytes [offset, offset + count) of a value of `length` bytes, whose bytes from
 * `offset` on are at `data`, exactly as hostcrypt_key_crypt transforms them in the whole value:
 * a long value can be streamed through in pieces of any size. offset + count must not pass
 * `length`. The zero-byte rule and `*zero_at` (an offset in the value) apply to the window's
 * bytes; HOSTCRYPT_REQUIRE_CERTAIN to `length`. */
HOSTCRYPT_API int hostcrypt_key_crypt_window(const hostcrypt_key* key, void* data, size_t length,
                                             size_t offset, size_t count, unsigned flags,
                                             size_t* zero_at);

/* One value under a key measured for this call alone: hostcrypt_key_init (or _constants,
 * _profile), hostcrypt_key_crypt, hostcrypt_key_wipe. */
HOSTCRYPT_API int hostcrypt_crypt(void* data, size_t size, const void* key_bytes, size_t key_size,
                                  unsigned flags, size_t* zero_at);
HOSTCRYPT_API int hostcrypt_crypt_constants(void* data, size_t size, const void* key_bytes,
                                            size_t key_size, const hostcrypt_constants* constants,
                                            unsigned flags, size_t* zero_at);
HOSTCRYPT_API int hostcrypt_crypt_profile(void* data, size_t size, const void* key_bytes,
                                          size_t key_size, const hostcrypt_profile* profile,
                                          unsigned flags, size_t* zero_at);

/* Reads a constants file's text (what `hostcrypt version` prints: an optional "hostcrypt ..."
 * line, then WEIGHT_FLOOR=, SEED_DIVISOR= and STREAM_MODULUS= once each) or a key profile's text
 * (what `hostcrypt calibrate --profile-out` writes). On HOSTCRYPT_ERROR_FORMAT, `message` (if
 * not null) receives why, naming the line, cut to `message_size` bytes with its zero byte. */
HOSTCRYPT_API int hostcrypt_parse_constants(const char* text, size_t size,
                                            hostcrypt_constants* constants, char* message,
                                            size_t message_size);
HOSTCRYPT_API int hostcrypt_parse_profile(const char* text, size_t size, hostcrypt_profile* profile,
                                          char* message, size_t message_size);

/* The same from a file named by `path`; HOSTCRYPT_ERROR_IO when it cannot be read, with the
 * system's reason in `message`. Such files are a few short lines: anything over 4096 bytes is
 * refused as HOSTCRYPT_ERROR_FORMAT. */
HOSTCRYPT_API int hostcrypt_read_constants_file(const char* path, hostcrypt_constants* constants,
                                                char* message, size_t message_size);
HOSTCRYPT_API int hostcrypt_read_profile_file(const char* path, hostcrypt_profile* profile,
                                              char* message, size_t message_size);

#ifdef __cplusplus
}
#endif

#endif /* HOSTCRYPT_H */
