-- The functions on known values, NULLs and refusals.
CREATE EXTENSION hostcrypt;

-- What the catalogue says of them: immutable, strict, parallel safe, bytea out.
SELECT p.proname, pg_get_function_identity_arguments(p.oid) AS arguments,
       p.provolatile, p.proisstrict, p.proparallel, p.prorettype::regtype
FROM pg_proc p JOIN pg_depend d ON d.objid = p.oid AND d.deptype = 'e'
JOIN pg_extension e ON e.oid = d.refobjid AND e.extname = 'hostcrypt'
ORDER BY 1, 2;

-- Known values, from the tool: "Hello, world" under the key "secret", with the built-in
-- constants, with WEIGHT_FLOOR=1000 SEED_DIVISOR=7 STREAM_MODULUS=65521, and under the profile
-- STREAM_MODULUS=65521 SEED=12345; a value with zero bytes, allowed; text in the host's code page.
SELECT encode(hostcrypt_encrypt('Hello, world'::bytea, 'secret'), 'hex') AS built_in,
       encode(hostcrypt_encrypt_constants('Hello, world'::bytea, 'secret', 1000, 7, 65521), 'hex')
           AS constants,
       encode(hostcrypt_encrypt_profile('Hello, world'::bytea, 'secret', 65521, 12345), 'hex')
           AS profile,
       encode(hostcrypt_encrypt('\x6100620063'::bytea, 'secret', allow_zero_bytes => true), 'hex')
           AS zero_bytes,
       convert_from(hostcrypt_decrypt('\x2d1a9d55efbfc0fac4c0dd76da'::bytea, 'secret'), 'WIN1252')
           AS win1252;

-- One operation under two names: each undoes the other and itself, in every form, under a
-- bytea key as under the same bytes as text.
WITH v(data) AS (VALUES ('Hello, world'::bytea), ('\xfffefd0102'::bytea), (''::bytea))
SELECT encode(data, 'hex') AS data,
       hostcrypt_decrypt(hostcrypt_encrypt(data, 'secret'), 'secret') = data AS built_in,
       hostcrypt_encrypt(hostcrypt_encrypt(data, 'secret'), 'secret') = data AS twice,
       hostcrypt_decrypt(data, 'secret') = hostcrypt_encrypt(data, 'secret') AS same,
       hostcrypt_encrypt(data, 'secret'::text) = hostcrypt_encrypt(data, 'secret'::bytea) AS text_key,
       hostcrypt_decrypt_constants(hostcrypt_encrypt_constants(data, 'secret', 1000, 7, 65521),
                                   'secret', 1000, 7, 65521) = data AS constants,
       hostcrypt_decrypt_profile(hostcrypt_encrypt_profile(data, 'secret', 65521, 12345),
                                 'secret', 65521, 12345) = data AS profile,
       hostcrypt_encrypt_constants(data, 'secret', 65536, 1, 32749)
           = hostcrypt_encrypt(data, 'secret') AS built_in_constants
FROM v;

-- The key: only its first 1024 bytes count, it ends at its first zero byte, and a bytea key
-- may hold bytes that no text in this database can (high_bytes: the tool's bytes), as a key in
-- the host's code page does: the same characters in this database's UTF-8 are other bytes.
SELECT hostcrypt_encrypt('Hello, world'::bytea, repeat('k', 1024) || 'ignored')
           = hostcrypt_encrypt('Hello, world'::bytea, repeat('k', 1024)) AS first_1024,
       hostcrypt_encrypt('Hello, world'::bytea, '\x7365637265740041'::bytea)
           = hostcrypt_encrypt('Hello, world'::bytea, 'secret') AS ends_at_zero,
       encode(hostcrypt_encrypt('Hello, world'::bytea, '\xc0ff80817f'::bytea), 'hex') AS high_bytes,
       hostcrypt_encrypt('Hello, world'::bytea, convert_to('Grüße', 'WIN1252'))
           <> hostcrypt_encrypt('Hello, world'::bytea, 'Grüße') AS code_page_matters;

-- NULL in any argument gives NULL.
SELECT hostcrypt_encrypt(NULL::bytea, 'secret') IS NULL AS data,
       hostcrypt_encrypt('x'::bytea, NULL::text) IS NULL AS key,
       hostcrypt_decrypt('x'::bytea, 'secret', NULL) IS NULL AS allow,
       hostcrypt_decrypt_constants('x'::bytea, 'secret', 1000, NULL, 65521) IS NULL AS constant,
       hostcrypt_decrypt_profile('x'::bytea, 'secret', 65521, NULL) IS NULL AS seed;

-- One call site, many keys and constants: the key measured for one row never serves another
-- (the bytes are the tool's).
WITH r(data, key, floor) AS (VALUES
    ('Hello, world'::bytea, 'secret', 1000), ('Hello, world', 'secret', 2000),
    ('Hello, world', 'other key', 2000), ('Hello, world', 'secret', 1000),
    ('Hello, world', 'secret', 1000))
SELECT key, floor,
       encode(hostcrypt_encrypt_constants(data, key, floor, 7, 65521), 'hex') AS encrypted
FROM r;

-- Refusals: SQLSTATE 22023 with what is wrong and where, never the key or the data.
CREATE FUNCTION pg_temp.refusal(statement text) RETURNS text LANGUAGE plpgsql AS $$
DECLARE
    hint text;
BEGIN
    EXECUTE statement;
    RETURN 'no error';
EXCEPTION WHEN OTHERS THEN
    GET STACKED DIAGNOSTICS hint = PG_EXCEPTION_HINT;
    RETURN SQLSTATE || ': ' || SQLERRM || CASE WHEN hint <> '' THEN ' [hint]' ELSE '' END;
END
$$;
SELECT statement, pg_temp.refusal(statement) AS refusal FROM (VALUES
    ($$SELECT hostcrypt_decrypt('\x41424344'::bytea, 'ab')$$),
    ($$SELECT hostcrypt_encrypt('\x41424344'::bytea, '')$$),
    ($$SELECT hostcrypt_encrypt('\x41424344'::bytea, '\x61620063646566'::bytea)$$),
    ($$SELECT hostcrypt_decrypt('\x4142430044'::bytea, 'secret')$$),
    ($$SELECT hostcrypt_encrypt('\x00'::bytea, 'secret', false)$$),
    ($$SELECT hostcrypt_decrypt_constants('\x41'::bytea, 'secret', 0, 7, 65521)$$),
    ($$SELECT hostcrypt_decrypt_constants('\x41'::bytea, 'secret', 1073741825, 7, 65521)$$),
    ($$SELECT hostcrypt_decrypt_constants('\x41'::bytea, 'secret', 1000, -7, 65521)$$),
    ($$SELECT hostcrypt_encrypt_constants('\x41'::bytea, 'secret', 1000, 7, 0)$$),
    ($$SELECT hostcrypt_decrypt_profile('\x41'::bytea, 'secret', 0, 0)$$),
    ($$SELECT hostcrypt_decrypt_profile('\x41'::bytea, 'secret', 65521, 65522)$$),
    ($$SELECT hostcrypt_encrypt_profile('\x41'::bytea, 'secret', 65521, -1)$$),
    ($$SELECT hostcrypt_encrypt_constants('\x41'::bytea, 'ab', 0, 7, 65521)$$)
) AS c(statement);

-- A refusal inside a statement ends it; the session and the server carry on.
SELECT hostcrypt_decrypt(v, 'secret') FROM (VALUES ('\x41'::bytea), ('\x4100'::bytea)) AS t(v);
SELECT 1 AS still_here;
