#!/usr/bin/env bash
# The extension's tests, each against a throwaway server of its own (with-server.sh): builds
# the extension and the tool, installs the extension into the server's private copy of its
# installation, runs pg_regress (`make installcheck`), then runs the README's ways of keeping
# the key out of statements on a server that logs every statement, and looks for the key in
# the log. Needs scripts/setup.sh postgresql.
set -euo pipefail
cd "$(dirname "$0")"

make -s
make -s hostcrypt-tool
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
make -s install DESTDIR="$scratch/stage" >/dev/null

echo "== pg_regress =="
if ! ./with-server.sh --stage "$scratch/stage" -- make -s installcheck; then
    [ -f regression.diffs ] && head -n 200 regression.diffs >&2
    exit 1
fi

echo "== the key stays out of statements and the log =="
# The README's two ways, on a server that logs every statement: the key, read from a file,
# goes into a table that one role may read, as COPY data, and the UPDATE names the table; or a
# driver sends it as a bind parameter, for a role whose parameters are not logged.
key='Harvest Moon 1987'
printf '%s\n' "$key" >"$scratch/key.txt"
chmod a+r "$scratch" "$scratch/key.txt"
check_key_stays_out() {
    psql -X -q -v ON_ERROR_STOP=1 <<EOF
CREATE EXTENSION hostcrypt;
CREATE ROLE cleaner LOGIN;
ALTER ROLE cleaner SET log_parameter_max_length = 0;
CREATE TABLE customers (id integer PRIMARY KEY, note bytea);
INSERT INTO customers VALUES (1, '\\x213795ba0c59558ad2fbec'), (2, NULL);
CREATE TABLE suppliers AS SELECT * FROM customers;
GRANT SELECT, UPDATE ON customers, suppliers TO cleaner;
CREATE TABLE hostcrypt_key (key text NOT NULL);
REVOKE ALL ON hostcrypt_key FROM PUBLIC;
GRANT SELECT ON hostcrypt_key TO cleaner;
\\copy hostcrypt_key FROM '$scratch/key.txt' WITH (FORMAT csv, DELIMITER E'\\x1f', QUOTE E'\\x1e')
SET ROLE cleaner;
UPDATE customers SET note = hostcrypt_decrypt(note, (SELECT key FROM hostcrypt_key));
RESET ROLE;
EOF
    PGUSER=cleaner /usr/bin/python3 - "$scratch/key.txt" <<'EOF'
import sys
import psycopg
with open(sys.argv[1], encoding="utf-8") as file:
    key = file.read().rstrip("\n")
with psycopg.connect() as connection:
    connection.execute("UPDATE suppliers SET note = hostcrypt_decrypt(note, %s)", (key,))
EOF
    local table want
    want=$(printf '1\tGrüße, Welt\n2\t')
    for table in customers suppliers; do
        [ "$(psql -X -A -t -F $'\t' -c "SELECT id, convert_from(note, 'WIN1252') FROM $table ORDER BY id")" = "$want" ] || {
            echo "test.sh: the notes of $table did not decrypt" >&2
            return 1
        }
        grep -q "UPDATE $table SET note = hostcrypt_decrypt" "$HOSTCRYPT_PG_LOG" || {
            echo "test.sh: the server did not log the UPDATE of $table" >&2
            return 1
        }
    done
    if grep -F -q "$key" "$HOSTCRYPT_PG_LOG"; then
        echo "test.sh: the key appears in the server log:" >&2
        grep -F "$key" "$HOSTCRYPT_PG_LOG" >&2
        return 1
    fi
}
export -f check_key_stays_out
export scratch key
./with-server.sh --stage "$scratch/stage" --set log_statement=all -- bash -c check_key_stays_out
echo "key table and bind parameter: ok"
