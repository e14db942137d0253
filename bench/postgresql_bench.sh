#!/usr/bin/env bash
# The PostgreSQL extension's speed, side by side in one run against one throwaway server:
# 1,000,000 rows of 16 to 48 bytes, each query run several times, the median taken.
#   bare scan       SELECT sum(length(v))                     (length of bytea: its bytes)
#   built-in        SELECT sum(octet_length(encode(v, 'hex')))
#   hostcrypt       SELECT sum(length(hostcrypt_decrypt(v, 'bench key')))
#   key per row     the same with the key from a column that changes every row, so that every
#                   row measures its key (what the cache of a call site's key saves)
# serial, then in parallel with 2 and 4 workers. It prints each query's time and the extra
# time per row over the bare scan, and the ratio of hostcrypt's extra time to the built-in's.
#   bench/postgresql_bench.sh [RUNS]      (default 7; needs scripts/setup.sh postgresql)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-7}

make -s -C bindings/postgresql >/dev/null
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
make -s -C bindings/postgresql install DESTDIR="$stage" >/dev/null

bindings/postgresql/with-server.sh --stage "$stage" --set shared_buffers=512MB \
    --set max_parallel_workers=8 --set jit=off -- \
    psql -X -q -v ON_ERROR_STOP=1 -v runs="$runs" <<'EOF'
CREATE EXTENSION hostcrypt;
\echo making 1,000,000 rows of 16 to 48 bytes
CREATE TABLE bench AS
SELECT n, v, CASE n % 2 WHEN 0 THEN 'bench key A' ELSE 'bench key B' END AS k
FROM (SELECT n, substring(sha256(int4send(n)) || decode(md5(n::text), 'hex') FOR 16 + n % 33) AS v
      FROM generate_series(1, 1300000) AS n) AS candidates
WHERE position('\x00'::bytea IN v) = 0
ORDER BY n LIMIT 1000000;
VACUUM ANALYZE bench;

-- The median of `runs` runs of a query, in milliseconds, after one run to warm up.
CREATE FUNCTION pg_temp.median_ms(query text, runs integer) RETURNS numeric
LANGUAGE plpgsql AS $$
DECLARE
    times numeric[] := '{}';
    started timestamptz;
BEGIN
    EXECUTE query;
    FOR i IN 1 .. runs LOOP
        started := clock_timestamp();
        EXECUTE query;
        times := times || (extract(epoch FROM clock_timestamp() - started) * 1000)::numeric;
    END LOOP;
    RETURN (SELECT percentile_cont(0.5) WITHIN GROUP (ORDER BY t) FROM unnest(times) t);
END
$$;

CREATE TEMP TABLE queries (position integer, name text, query text);
INSERT INTO queries VALUES
    (1, 'bare scan', 'SELECT sum(length(v)) FROM bench'),
    (2, 'built-in encode(v, ''hex'')', 'SELECT sum(octet_length(encode(v, ''hex''))) FROM bench'),
    (3, 'hostcrypt_decrypt', 'SELECT sum(length(hostcrypt_decrypt(v, ''bench key''))) FROM bench'),
    (4, 'hostcrypt_decrypt, key per row', 'SELECT sum(length(hostcrypt_decrypt(v, k))) FROM bench');

CREATE TEMP TABLE timings (workers integer, position integer, name text, ms numeric);
SET parallel_setup_cost = 0;
SET parallel_tuple_cost = 0;
SET min_parallel_table_scan_size = 0;
SET max_parallel_workers_per_gather = 0;
INSERT INTO timings SELECT 0, position, name, pg_temp.median_ms(query, :runs) FROM queries;
SET max_parallel_workers_per_gather = 2;
INSERT INTO timings SELECT 2, position, name, pg_temp.median_ms(query, :runs) FROM queries;
SET max_parallel_workers_per_gather = 4;
INSERT INTO timings SELECT 4, position, name, pg_temp.median_ms(query, :runs) FROM queries;

\echo The plans of hostcrypt_decrypt with workers
SET max_parallel_workers_per_gather = 2;
EXPLAIN (ANALYZE, COSTS OFF, TIMING OFF, SUMMARY OFF)
SELECT sum(length(hostcrypt_decrypt(v, 'bench key'))) FROM bench;
SET max_parallel_workers_per_gather = 4;
EXPLAIN (ANALYZE, COSTS OFF, TIMING OFF, SUMMARY OFF)
SELECT sum(length(hostcrypt_decrypt(v, 'bench key'))) FROM bench;

\echo
\echo Each query over 1,000,000 rows: median time, and extra time per row over the bare scan
SELECT t.workers, t.name, round(t.ms, 1) AS ms,
       round(t.ms - b.ms, 1) AS extra_ns_per_row
FROM timings t JOIN timings b ON b.workers = t.workers AND b.position = 1
ORDER BY t.workers, t.position;

\echo hostcrypt_decrypt: its extra time over the built-in one (at most 1.0 wanted), and the
\echo speed of the parallel plans against the serial plan
SELECT h.workers,
       round((h.ms - b.ms) / nullif(x.ms - b.ms, 0), 2) AS ratio_to_built_in,
       round(s.ms / h.ms, 2) AS speed_up_over_serial
FROM timings h
JOIN timings b ON b.workers = h.workers AND b.position = 1
JOIN timings x ON x.workers = h.workers AND x.position = 2
JOIN timings s ON s.workers = 0 AND s.position = 3
WHERE h.position = 3
ORDER BY h.workers;
EOF
