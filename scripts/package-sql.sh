#!/usr/bin/env bash
# Builds the PostgreSQL extension's package into build/release:
#   postgresql-15-hostcrypt_VERSION_ARCH.deb   hostcrypt.so, its control file and SQL script,
#                                              under the paths of Debian's PostgreSQL 15
# (the SQLite extension ships in the Linux release archive, built by CMake). Installs what is
# missing and rebuilds only what changed. Prints the package's path last.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/setup.sh postgresql >&2

pg_config=/usr/lib/postgresql/15/bin/pg_config
make -s -C bindings/postgresql PG_CONFIG="$pg_config" >&2
version=$(sed -n 's/^project(hostcrypt VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
arch=$(dpkg --print-architecture)
package=postgresql-15-hostcrypt

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tree=$work/$package
make -s -C bindings/postgresql PG_CONFIG="$pg_config" install DESTDIR="$tree" >&2
strip --strip-unneeded "$tree$("$pg_config" --pkglibdir)/hostcrypt.so"
doc=$tree/usr/share/doc/$package
mkdir -p "$doc"
cp LICENSE "$doc/copyright"
cp bindings/postgresql/README.md "$doc/README.md"

# The libraries the module needs, as dpkg-shlibdeps finds them (it wants a source package's
# control file to read).
mkdir -p "$work/debian"
printf 'Source: hostcrypt\n\nPackage: %s\nArchitecture: any\n' "$package" >"$work/debian/control"
shlibs=$(cd "$work" && dpkg-shlibdeps -O -e"$tree$("$pg_config" --pkglibdir)/hostcrypt.so" 2>/dev/null |
    sed -n 's/^shlibs:Depends=//p')

mkdir -p "$tree/DEBIAN"
cat >"$tree/DEBIAN/control" <<EOF
Package: $package
Version: $version
Architecture: $arch
Maintainer: the hostcrypt authors
Section: database
Priority: optional
Installed-Size: $(du -sk --exclude=DEBIAN "$tree" | cut -f1)
Depends: postgresql-15, $shlibs
Description: hostcrypt's ENCRYPT and DECRYPT as PostgreSQL 15 functions
 CREATE EXTENSION hostcrypt gives hostcrypt_encrypt and hostcrypt_decrypt, the
 keyed, self-inverse byte transform of the hostcrypt host library, on bytea
 values: immutable, strict and parallel safe. It hides text from casual
 reading; it is not strong encryption.
EOF

mkdir -p build/release
deb=build/release/${package}_${version}_${arch}.deb
dpkg-deb --root-owner-group --build "$tree" "$root/$deb" >&2
echo "$deb"
