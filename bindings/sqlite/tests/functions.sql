-- The functions on known values, types and NULLs, in the sqlite3 shell.
.headers on
.nullvalue NULL

-- Known values, from the tool: "Hello, world" under the key "secret" with the built-in
-- constants, with WEIGHT_FLOOR=1000 SEED_DIVISOR=7 STREAM_MODULUS=65521, under the profile
-- STREAM_MODULUS=65521 SEED=12345; a value with zero bytes, allowed; a key of high bytes.
SELECT hex(hostcrypt_encrypt('Hello, world', 'secret')) AS built_in,
       hex(hostcrypt_encrypt_constants('Hello, world', 'secret', 1000, 7, 65521)) AS constants,
       hex(hostcrypt_encrypt_profile('Hello, world', 'secret', 65521, 12345)) AS profile,
       hex(hostcrypt_encrypt(x'6100620063', 'secret', 1)) AS zero_bytes,
       hex(hostcrypt_encrypt('Hello, world', x'c0ff80817f')) AS high_key;

-- A BLOB comes out whatever goes in; TEXT counts as its UTF-8 bytes, as data and as key.
SELECT typeof(hostcrypt_decrypt('abc', 'secret')) AS from_text,
       typeof(hostcrypt_decrypt(x'616263', 'secret')) AS from_blob,
       hostcrypt_decrypt('abc', 'secret') = hostcrypt_decrypt(x'616263', 'secret') AS same_bytes,
       hostcrypt_encrypt('Hello, world', 'Grüße') = hostcrypt_encrypt('Hello, world', x'4772c3bcc39f65')
           AS utf8_key,
       typeof(hostcrypt_encrypt('', 'secret')) || ' of ' || length(hostcrypt_encrypt('', 'secret'))
           AS empty;

-- One operation under two names, undoing itself in every form.
WITH v(data) AS (VALUES (CAST('Hello, world' AS BLOB)), (x'fffefd0102'), (x''))
SELECT hex(data) AS data,
       hostcrypt_decrypt(hostcrypt_encrypt(data, 'secret'), 'secret') = data AS built_in,
       hostcrypt_encrypt(hostcrypt_encrypt(data, 'secret'), 'secret') = data AS twice,
       hostcrypt_decrypt(data, 'secret') = hostcrypt_encrypt(data, 'secret') AS same,
       hostcrypt_decrypt_constants(hostcrypt_encrypt_constants(data, 'secret', 1000, 7, 65521),
                                   'secret', 1000, 7, 65521) = data AS constants,
       hostcrypt_decrypt_profile(hostcrypt_encrypt_profile(data, 'secret', 65521, 12345),
                                 'secret', 65521, 12345) = data AS profile,
       hostcrypt_encrypt_constants(data, 'secret', 65536, 1, 32749, 0)
           = hostcrypt_encrypt(data, 'secret') AS built_in_constants
FROM v;

-- The key: only its first 1024 bytes count, and it ends at its first zero byte.
SELECT hostcrypt_encrypt('Hello, world', replace(hex(zeroblob(1024)), '00', 'k') || 'ignored')
           = hostcrypt_encrypt('Hello, world', replace(hex(zeroblob(1024)), '00', 'k'))
           AS first_1024,
       hostcrypt_encrypt('Hello, world', x'7365637265740041') = hostcrypt_encrypt('Hello, world', 'secret')
           AS ends_at_zero;

-- NULL in any argument gives NULL.
SELECT hostcrypt_encrypt(NULL, 'secret') AS data, hostcrypt_encrypt('x', NULL) AS key,
       hostcrypt_decrypt('x', 'secret', NULL) AS allow,
       hostcrypt_decrypt_constants('x', 'secret', 1000, NULL, 65521) AS constant,
       hostcrypt_decrypt_profile('x', 'secret', 65521, NULL) AS seed;

-- One call site, many keys and constants: the key measured for one row never serves another
-- (the bytes are the tool's).
WITH r(key, floor) AS (VALUES ('secret', 1000), ('secret', 2000), ('other key', 2000),
                              ('secret', 1000), ('secret', 1000))
SELECT key, floor, hex(hostcrypt_encrypt_constants('Hello, world', key, floor, 7, 65521)) AS encrypted
FROM r;

-- Deterministic and innocuous, each with and without allow_zero_bytes.
SELECT name, narg, (flags & 0x800) != 0 AS deterministic, (flags & 0x200000) != 0 AS innocuous
FROM pragma_function_list WHERE name LIKE 'hostcrypt%' ORDER BY name, narg;

-- So they serve generated columns and indexes, and views under trusted_schema=OFF. The key
-- comes in as a parameter, not in the statement's text.
.parameter set :key 'Harvest Moon 1987'
CREATE TABLE customers (id INTEGER PRIMARY KEY, note BLOB);
INSERT INTO customers VALUES (1, x'213795ba0c59558ad2fbec'), (2, NULL);
CREATE TABLE decrypted (
    id INTEGER PRIMARY KEY, note BLOB,
    plain BLOB GENERATED ALWAYS AS (hostcrypt_decrypt(note, 'Harvest Moon 1987')) VIRTUAL);
CREATE INDEX decrypted_plain ON decrypted (hostcrypt_decrypt(note, 'Harvest Moon 1987'));
INSERT INTO decrypted (id, note) SELECT id, note FROM customers;
PRAGMA trusted_schema = OFF;
CREATE VIEW plain_notes AS SELECT id, hostcrypt_decrypt(note, 'Harvest Moon 1987') AS note
FROM customers;
SELECT d.id, hex(d.plain) AS generated, hex(v.note) AS from_view
FROM decrypted d JOIN plain_notes v USING (id) ORDER BY d.id;
SELECT id FROM decrypted
WHERE hostcrypt_decrypt(note, 'Harvest Moon 1987') = x'4772fcdf652c2057656c74';
UPDATE customers SET note = hostcrypt_decrypt(note, :key);
SELECT id, hex(note) AS note FROM customers ORDER BY id;
