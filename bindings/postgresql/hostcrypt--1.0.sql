-- hostcrypt: the host application's ENCRYPT and DECRYPT as SQL functions on bytea values.
\echo Use "CREATE EXTENSION hostcrypt" to load this file. \quit

-- hostcrypt_encrypt and hostcrypt_decrypt are one operation under the host's two names: applied
-- twice with the same key, it gives back a value that holds no zero byte. The key is bytea or
-- text (a text key's bytes are those of the database's encoding); only its first 1024 bytes
-- count, and it ends at its first zero byte. A key of fewer than 3 characters, and a value that
-- holds a zero byte unless allow_zero_bytes is true, are refused with SQLSTATE 22023.
--   ..._constants: under the constants of another installation (what `hostcrypt version` prints)
--   ..._profile:   under one key's profile (what `hostcrypt calibrate` finds)
-- Their results depend on their arguments alone: IMMUTABLE, STRICT (NULL in, NULL out) and
-- PARALLEL SAFE, so they run in parallel workers and wherever a plan pushes them.

CREATE FUNCTION hostcrypt_encrypt(data bytea, key bytea, allow_zero_bytes boolean DEFAULT false)
RETURNS bytea
AS 'MODULE_PATHNAME', 'pg_hostcrypt_crypt'
LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;

CREATE FUNCTION hostcrypt_encrypt(data bytea, key text, allow_zero_bytes boolean DEFAULT false)
RETURNS bytea
AS 'MODULE_PATHNAME', 'pg_hostcrypt_crypt'
LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;

CREATE FUNCTION hostcrypt_decrypt(data bytea, key bytea, allow_zero_bytes boolean DEFAULT false)
RETURNS bytea
AS 'MODULE_PATHNAME', 'pg_hostcrypt_crypt'
LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;

CREATE FUNCTION hostcrypt_decrypt(data bytea, key text, allow_zero_bytes boolean DEFAULT false)
RETURNS bytea
AS 'MODULE_PATHNAME', 'pg_hostcrypt_crypt'
LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;

CREATE FUNCTION hostcrypt_encrypt_constants(data bytea, key bytea, weight_floor integer, seed_divisor integer,
    stream_modulus integer, allow_zero_bytes boolean DEFAULT false)
RETURNS bytea
AS 'MODULE_PATHNAME', 'pg_hostcrypt_crypt_constants'
LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;

CREATE FUNCTION hostcrypt_encrypt_constants(data bytea, key text, weight_floor integer, seed_divisor integer,
    stream_modulus integer, allow_zero_bytes boolean DEFAULT false)
RETURNS bytea
AS 'MODULE_PATHNAME', 'pg_hostcrypt_crypt_constants'
LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;

CREATE FUNCTION hostcrypt_decrypt_constants(data bytea, key bytea, weight_floor integer, seed_divisor integer,
    stream_modulus integer, allow_zero_bytes boolean DEFAULT false)
RETURNS bytea
AS 'MODULE_PATHNAME', 'pg_hostcrypt_crypt_constants'
LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;

CREATE FUNCTION hostcrypt_decrypt_constants(data bytea, key text, weight_floor integer, seed_divisor integer,
    stream_modulus integer, allow_zero_bytes boolean DEFAULT false)
RETURNS bytea
AS 'MODULE_PATHNAME', 'pg_hostcrypt_crypt_constants'
LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;

CREATE FUNCTION hostcrypt_encrypt_profile(data bytea, key bytea, stream_modulus integer, seed integer, allow_zero_bytes boolean DEFAULT false)
RETURNS bytea
AS 'MODULE_PATHNAME', 'pg_hostcrypt_crypt_profile'
LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;

CREATE FUNCTION hostcrypt_encrypt_profile(data bytea, key text, stream_modulus integer, seed integer, allow_zero_bytes boolean DEFAULT false)
RETURNS bytea
AS 'MODULE_PATHNAME', 'pg_hostcrypt_crypt_profile'
LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;

CREATE FUNCTION hostcrypt_decrypt_profile(data bytea, key bytea, stream_modulus integer, seed integer, allow_zero_bytes boolean DEFAULT false)
RETURNS bytea
AS 'MODULE_PATHNAME', 'pg_hostcrypt_crypt_profile'
LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;

CREATE FUNCTION hostcrypt_decrypt_profile(data bytea, key text, stream_modulus integer, seed integer, allow_zero_bytes boolean DEFAULT false)
RETURNS bytea
AS 'MODULE_PATHNAME', 'pg_hostcrypt_crypt_profile'
LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;
