#!/usr/bin/env bash
# Runs a command against a throwaway PostgreSQL server, then stops the server and removes it.
#   bindings/postgresql/with-server.sh [--stage DIR]... [--set NAME=VALUE]... COMMAND [ARGS...]
#
# The server is the system's PostgreSQL 15, run from a private copy of its installation in a
# temporary folder, so that an extension can be installed there without touching the system:
# each --stage DIR is a tree laid out as under / (what `make install DESTDIR=DIR` or
# `dpkg-deb -x` makes) copied over that installation. It listens on a Unix socket in the same
# folder and nowhere else; --set passes settings to it. As root it runs as `nobody` (the server
# refuses to run as root); COMMAND runs as the caller, with PGHOST, PGPORT, PGUSER and
# PGDATABASE naming the server, and HOSTCRYPT_PG_LOG its log file. The exit status is
# COMMAND's.
set -euo pipefail

PG_VERSION=15
pg_bin=/usr/lib/postgresql/$PG_VERSION/bin
pg_lib=/usr/lib/postgresql/$PG_VERSION/lib
pg_share=/usr/share/postgresql/$PG_VERSION

stages=()
settings=()
while [ $# -gt 0 ]; do
    case "$1" in
    --stage)
        stages+=("$(cd "$2" && pwd)")
        shift 2
        ;;
    --set)
        settings+=(-c "$2")
        shift 2
        ;;
    --)
        shift
        break
        ;;
    -*)
        echo "with-server.sh: unknown option $1" >&2
        exit 2
        ;;
    *) break ;;
    esac
done
[ $# -gt 0 ] || {
    echo "usage: with-server.sh [--stage DIR]... [--set NAME=VALUE]... COMMAND [ARGS...]" >&2
    exit 2
}
[ -x "$pg_bin/postgres" ] || {
    echo "with-server.sh: no PostgreSQL $PG_VERSION server in $pg_bin (scripts/setup.sh postgresql)" >&2
    exit 2
}

work=$(mktemp -d "${TMPDIR:-/tmp}/hostcrypt-pg.XXXXXX")
chmod 755 "$work"
root=$work/root
data=$work/data
socket=$work/socket
run_server=()
if [ "$(id -u)" -eq 0 ]; then
    run_server=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
fi
stop() {
    if [ -f "$data/postmaster.pid" ]; then
        "${run_server[@]}" "$root$pg_bin/pg_ctl" -D "$data" -m fast -w stop >/dev/null 2>&1 || true
    fi
    rm -rf "$work"
}
trap stop EXIT

# The server finds its libraries and shared files relative to its own program, which must
# therefore be a copy, not a link. The rest are links to the system's files; the extension's
# own names are left out, so that a copy installed in the system neither shadows nor receives
# the one staged here.
mkdir -p "$root$pg_bin" "$root$pg_lib" "$root$pg_share/extension"
cp "$pg_bin/postgres" "$pg_bin/initdb" "$pg_bin/pg_ctl" "$root$pg_bin/"
link_all() {
    local from=$1 into=$2 entry
    for entry in "$from"/*; do
        case "$(basename "$entry")" in
        extension | hostcrypt.so | hostcrypt--* | hostcrypt.control) continue ;;
        esac
        ln -s "$entry" "$into/"
    done
}
link_all "$pg_lib" "$root$pg_lib"
link_all "$pg_share" "$root$pg_share"
link_all "$pg_share/extension" "$root$pg_share/extension"
for stage in "${stages[@]}"; do
    cp -R --no-preserve=ownership "$stage/." "$root/"
done
chmod -R a+rX "$root"

mkdir "$data" "$socket"
if [ ${#run_server[@]} -gt 0 ]; then
    chown nobody:nogroup "$data" "$socket"
fi
superuser=hostcrypt_test
(cd "$work" && "${run_server[@]}" "$root$pg_bin/initdb" -D "$data" -U "$superuser" --auth=trust \
    -E UTF8 --locale=C >"$work/initdb.log" 2>&1) || {
    cat "$work/initdb.log" >&2
    exit 1
}
log=$socket/server.log
(cd "$work" && "${run_server[@]}" "$root$pg_bin/pg_ctl" -D "$data" -l "$log" -w -t 120 \
    -o "-k $socket -c listen_addresses= -c fsync=off -c synchronous_commit=off ${settings[*]:-}" \
    start >/dev/null) || {
    cat "$log" >&2
    exit 1
}

status=0
PGHOST=$socket PGPORT=5432 PGUSER=$superuser PGDATABASE=postgres HOSTCRYPT_PG_LOG=$log \
    "$@" || status=$?
exit $status
