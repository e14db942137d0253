-- A million values of 16 to 48 bytes, decrypted in parallel workers, give the bytes of the
-- tool's record mode (`hostcrypt decrypt --lines --from-hex --hex`, HOSTCRYPT_TOOL) on the same
-- values. The values hold every byte but zero; their lengths and bytes come from hashes of
-- their numbers.
CREATE TABLE records AS
SELECT row_number() OVER (ORDER BY n) AS id, v AS encrypted
FROM (SELECT n, substring(sha256(int4send(n)) || decode(md5(n::text), 'hex') FOR 16 + n % 33) AS v
      FROM generate_series(1, 1300000) AS n) AS candidates
WHERE position('\x00'::bytea IN v) = 0
ORDER BY n
LIMIT 1000000;
SELECT count(*) AS values, min(length(encrypted)) AS shortest, max(length(encrypted)) AS longest
FROM records;

-- The tool reads one hex value a line and writes one a line, in the same order.
\copy (SELECT encode(encrypted, 'hex') FROM records ORDER BY id) TO PROGRAM 'HOSTCRYPT_KEY="parallel key" "$HOSTCRYPT_TOOL" decrypt --lines --from-hex --hex > results/record_mode.hex'
CREATE TABLE tool_output (line bigint GENERATED ALWAYS AS IDENTITY, hex text);
\copy tool_output (hex) FROM 'results/record_mode.hex'
\! rm -f results/record_mode.hex
CREATE TABLE comparison AS
SELECT r.id, r.encrypted, decode(t.hex, 'hex') AS by_tool
FROM records r JOIN tool_output t ON t.line = r.id;
ANALYZE comparison;

-- A parallel plan, whatever the table's size.
SET max_parallel_workers_per_gather = 2;
SET parallel_setup_cost = 0;
SET parallel_tuple_cost = 0;
SET min_parallel_table_scan_size = 0;
EXPLAIN (COSTS OFF)
SELECT count(*) FILTER (WHERE hostcrypt_decrypt(encrypted, 'parallel key') IS DISTINCT FROM by_tool)
           AS differing,
       count(*) AS compared
FROM comparison;
SELECT count(*) FILTER (WHERE hostcrypt_decrypt(encrypted, 'parallel key') IS DISTINCT FROM by_tool)
           AS differing,
       count(*) AS compared
FROM comparison;

-- And the workers did run it.
CREATE FUNCTION pg_temp.workers_launched(query text) RETURNS integer LANGUAGE plpgsql AS $$
DECLARE
    plan json;
BEGIN
    EXECUTE 'EXPLAIN (ANALYZE, FORMAT JSON) ' || query INTO plan;
    RETURN (plan -> 0 -> 'Plan' -> 'Plans' -> 0 ->> 'Workers Launched')::integer;
END
$$;
SELECT pg_temp.workers_launched($$
    SELECT count(*) FILTER (WHERE hostcrypt_decrypt(encrypted, 'parallel key') <> by_tool)
    FROM comparison$$) > 0 AS ran_in_workers;

DROP TABLE records, tool_output, comparison;
