-- The transform's vector file (HOSTCRYPT_VECTORS names it): every vector under a key that
-- serves gives its bytes under both names, and a key of fewer than 3 characters, which the
-- host ignores, is refused here. Each line: name|function|key|data|expected, in hex, '-' for
-- none.
\set lines `grep -v '^#' "$HOSTCRYPT_VECTORS"`
CREATE TEMP TABLE vectors AS
SELECT f[1] AS name, f[2] AS function,
       CASE f[3] WHEN '-' THEN ''::bytea ELSE decode(f[3], 'hex') END AS key,
       CASE f[4] WHEN '-' THEN ''::bytea ELSE decode(f[4], 'hex') END AS data,
       CASE f[5] WHEN '-' THEN ''::bytea ELSE decode(f[5], 'hex') END AS expected
FROM regexp_split_to_table(:'lines', E'\n') AS line, string_to_array(line, '|') AS f
WHERE line <> '';

-- The key's characters that count: up to its first zero byte, at most 1024.
CREATE FUNCTION pg_temp.key_length(key bytea) RETURNS integer LANGUAGE sql IMMUTABLE AS $$
    SELECT least(CASE position('\x00'::bytea IN key) WHEN 0 THEN length(key)
                      ELSE position('\x00'::bytea IN key) - 1 END, 1024)
$$;

CREATE FUNCTION pg_temp.outcome(name text, data bytea, key bytea) RETURNS text
LANGUAGE plpgsql AS $$
BEGIN
    IF name = 'hostcrypt_encrypt' THEN
        RETURN encode(hostcrypt_encrypt(data, key, allow_zero_bytes => true), 'hex');
    END IF;
    RETURN encode(hostcrypt_decrypt(data, key, allow_zero_bytes => true), 'hex');
EXCEPTION WHEN invalid_parameter_value THEN
    RETURN 'refused: ' || SQLERRM;
END
$$;

CREATE TEMP TABLE outcomes AS
SELECT v.name, f.name AS sql_function, pg_temp.key_length(v.key) AS key_length,
       pg_temp.outcome(f.name, v.data, v.key) AS outcome, encode(v.expected, 'hex') AS expected
FROM vectors v CROSS JOIN (VALUES ('hostcrypt_encrypt'), ('hostcrypt_decrypt')) AS f(name);

-- Read, and every outcome as it should be: none listed below.
SELECT count(*) > 0 AS read_the_file FROM vectors;
SELECT name, sql_function, outcome FROM outcomes
WHERE CASE WHEN key_length >= 3 THEN outcome IS DISTINCT FROM expected
           ELSE outcome NOT LIKE 'refused: %the key has fewer than 3 characters%' END
ORDER BY name, sql_function;
-- Both kinds of line are there: keys that serve, and short keys.
SELECT key_length >= 3 AS key_serves, count(*) > 0 AS present FROM outcomes GROUP BY 1 ORDER BY 1;
