-- 100,000 random values and keys, any bytes, through every form: each call either transforms
-- (and the value comes back) or is refused with SQLSTATE 22023 for the reason its arguments
-- predict, in one of the known messages; the server stays up throughout.
SELECT pg_backend_pid() AS backend \gset
SELECT setseed(0.25);

-- `length` pseudo-random bytes, any value, from a seed.
CREATE FUNCTION pg_temp.bytes(seed bigint, length integer) RETURNS bytea
LANGUAGE sql IMMUTABLE AS $$
    SELECT substring(string_agg(sha256(int8send(seed) || int4send(i)), ''::bytea ORDER BY i)
                     FOR length)
    FROM generate_series(0, greatest(length - 1, 0) / 32) AS i
$$;
-- The same with every zero byte made non-zero (a hex "00" at any offset becomes "01").
CREATE FUNCTION pg_temp.without_zeros(v bytea) RETURNS bytea LANGUAGE sql IMMUTABLE AS $$
    SELECT decode(replace(encode(v, 'hex'), '00', '01'), 'hex')
$$;

-- A number from 1 to `most`, or now and then one at or past the edges of the ranges.
CREATE FUNCTION pg_temp.number(most integer) RETURNS integer LANGUAGE sql VOLATILE AS $$
    SELECT CASE WHEN random() < 0.05
                THEN (ARRAY[-2147483648, -1, 0, 1, 1073741824, 1073741825, 2147483647])
                         [1 + floor(random() * 7)::integer]
                ELSE 1 + floor(random() * most)::integer END
$$;

CREATE TEMP TABLE cases AS
SELECT n, key, data, form, numbers[1] AS x, numbers[2] AS y, numbers[3] AS z,
       random() < 0.3 AS allow_zero_bytes, random() < 0.5 AS encrypt
FROM (
    SELECT n,
           pg_temp.bytes(2 * n, CASE WHEN r1 < 0.1 THEN (r1 * 30)::integer
                                     WHEN r1 < 0.15 THEN 1000 + (r1 * 2000)::integer % 100
                                     ELSE 3 + (r1 * 1000)::integer % 62 END) AS key,
           CASE WHEN r2 < 0.5 THEN pg_temp.without_zeros(pg_temp.bytes(2 * n + 1, d))
                ELSE pg_temp.bytes(2 * n + 1, d) END AS data,
           CASE WHEN r3 < 0.6 THEN 'built-in' WHEN r3 < 0.8 THEN 'constants' ELSE 'profile' END
               AS form,
           ARRAY[pg_temp.number(1073741824), pg_temp.number(2147483647),
                 pg_temp.number(2147483647)] AS numbers
    FROM (SELECT n, random() AS r1, random() AS r2, random() AS r3,
                 CASE WHEN random() < 0.02 THEN 1000 + (random() * 4000)::integer
                      ELSE (random() * 200)::integer END AS d
          FROM generate_series(1, 100000) AS n) AS drawn
) AS made;
-- Half the profiles with a seed in reach of their modulus.
UPDATE cases SET y = y % 65536 WHERE form = 'profile' AND n % 2 = 0;

-- One call, its result or its refusal.
CREATE FUNCTION pg_temp.call(c cases, OUT result bytea, OUT state text, OUT message text)
LANGUAGE plpgsql AS $$
BEGIN
    IF c.form = 'built-in' AND c.encrypt THEN
        result := hostcrypt_encrypt(c.data, c.key, c.allow_zero_bytes);
    ELSIF c.form = 'built-in' THEN
        result := hostcrypt_decrypt(c.data, c.key, c.allow_zero_bytes);
    ELSIF c.form = 'constants' AND c.encrypt THEN
        result := hostcrypt_encrypt_constants(c.data, c.key, c.x, c.y, c.z, c.allow_zero_bytes);
    ELSIF c.form = 'constants' THEN
        result := hostcrypt_decrypt_constants(c.data, c.key, c.x, c.y, c.z, c.allow_zero_bytes);
    ELSIF c.encrypt THEN
        result := hostcrypt_encrypt_profile(c.data, c.key, c.x, c.y, c.allow_zero_bytes);
    ELSE
        result := hostcrypt_decrypt_profile(c.data, c.key, c.x, c.y, c.allow_zero_bytes);
    END IF;
EXCEPTION WHEN OTHERS THEN
    state := SQLSTATE;
    message := SQLERRM;
END
$$;

-- What the arguments predict: the numbers are checked first, then the key, then the data.
CREATE FUNCTION pg_temp.predicted(c cases) RETURNS text LANGUAGE sql IMMUTABLE AS $$
    SELECT CASE
        WHEN c.form = 'constants' AND (c.x <= 0 OR c.x > 1073741824 OR c.y <= 0 OR c.z <= 0)
            THEN 'the constants are out of range'
        WHEN c.form = 'profile' AND (c.x <= 0 OR c.y < 0 OR c.y > c.x)
            THEN 'the key profile is out of range'
        WHEN coalesce(nullif(position('\x00'::bytea IN substring(c.key FOR 1024)), 0) - 1,
                      least(length(c.key), 1024)) < 3
            THEN 'the key has fewer than 3 characters'
        WHEN position('\x00'::bytea IN c.data) > 0 AND NOT c.allow_zero_bytes
            THEN 'the data holds a zero byte at offset '
                 || (position('\x00'::bytea IN c.data) - 1)
        ELSE 'transformed' END
$$;

CREATE TEMP TABLE outcomes AS
SELECT k.*, r.*, pg_temp.predicted(k) AS predicted FROM cases k, LATERAL pg_temp.call(k) AS r;

-- Every kind of outcome occurred...
SELECT split_part(predicted, ' at offset', 1) AS outcome, count(*) > 100 AS often
FROM outcomes GROUP BY 1 ORDER BY 1;
-- ...each call as its arguments predict, every refusal with SQLSTATE 22023 in a known
-- message that names its function (and so holds neither key nor data): none listed.
SELECT n, form, state, message, predicted FROM outcomes
WHERE CASE WHEN predicted = 'transformed' THEN result IS NULL OR state IS NOT NULL
           ELSE state IS DISTINCT FROM '22023'
                OR message !~ ('^hostcrypt_(en|de)crypt(_constants|_profile)?: '
                               || predicted || '( \(it ends at its first zero byte\)|: [A-Z_]+ '
                               || 'must (be a positive number|be at most 1073741824|lie between '
                               || '0 and STREAM_MODULUS))?$')
      END
ORDER BY n LIMIT 10;
-- Every result keeps the value's length, and a value without zero bytes comes back from a
-- second pass: none listed.
SELECT n, form FROM outcomes
WHERE result IS NOT NULL
  AND (length(result) <> length(data)
       OR (position('\x00'::bytea IN data) = 0
           AND (position('\x00'::bytea IN result) > 0
                OR CASE form
                       WHEN 'built-in' THEN hostcrypt_decrypt(result, key)
                       WHEN 'constants' THEN hostcrypt_decrypt_constants(result, key, x, y, z)
                       ELSE hostcrypt_decrypt_profile(result, key, x, y) END <> data)))
ORDER BY n LIMIT 10;

-- The same backend and server as at the start.
SELECT pg_backend_pid() = :backend AS same_backend;
