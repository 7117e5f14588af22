#!/usr/bin/env bash
# Builds the Debian package build/tessaly_<version>_amd64.deb with CPack and checks it
# with lintian (fails on any error).
#   scripts/package.sh                 build and check the package
#   scripts/package.sh --install-check then install it, run tessaly-tool from /usr/bin
#                                      on a virtual detector, purge it, and check that
#                                      nothing it installed is left (CI runs this)
# The package is built in a folder of its own,
# ./build-deb, configured as Debian builds: prefix /usr (the udev rule then goes to
# /usr/lib/udev/rules.d), Debian's hardening flags, no tests.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh --deps-only

PKG_DIR="${PKG_DIR:-build-deb}"
OUT_DIR="${OUT_DIR:-build}"
mkdir -p "$OUT_DIR"

# Debian's build flags; CMake reads CFLAGS, CXXFLAGS and LDFLAGS, not CPPFLAGS.
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
export CFLAGS="$CFLAGS $CPPFLAGS" CXXFLAGS="$CXXFLAGS $CPPFLAGS"

echo "== package build ($PKG_DIR)"
cmake -S . -B "$PKG_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTESSALY_WERROR=ON \
  -DCMAKE_INSTALL_PREFIX=/usr -DTESSALY_BUILD_TESTS=OFF -DTESSALY_BUILD_BENCH=OFF \
  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
# Only what the package holds: the developer tools are left out.
cmake --build "$PKG_DIR" -j"$(nproc)" --target tessaly tessaly-tool packaging_files

echo "== cpack"
rm -f "$PKG_DIR"/tessaly_*.deb
(cd "$PKG_DIR" && cpack -G DEB >/dev/null)
deb="$(ls "$PKG_DIR"/tessaly_*_amd64.deb)"
mv -f "$deb" "$OUT_DIR/"
deb="$OUT_DIR/$(basename "$deb")"
dpkg-deb --field "$deb"

echo "== lintian"
# Errors fail the build; the warnings that remain are listed.
lintian --fail-on error --tag-display-limit 0 "$deb"
echo "package: $deb"

[ "${1:-}" = "--install-check" ] || exit 0

echo "== install, probe from /usr/bin, purge"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
files="$(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's|^\./|/|' | grep -v '/$')"
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "./$deb" >/dev/null
sim="$(mktemp -d)"
trap 'rm -rf "$sim"' EXIT
out="$(/usr/bin/tessaly-tool --simulate="$sim/sim" probe)"
printf '%s\n' "$out"
grep -q '^ready: *yes$' <<<"$out"
/usr/bin/tessaly-tool --version
$sudo env DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq tessaly >/dev/null
if dpkg-query -W -f='${db:Status-Status}' tessaly 2>/dev/null | grep -qv '^not-installed$'; then
  echo "package.sh: tessaly is still known to dpkg after the purge" >&2
  exit 1
fi
left=0
while IFS= read -r f; do
  if [ -e "$f" ] || [ -L "$f" ]; then
    echo "package.sh: left behind after the purge: $f" >&2
    left=1
  fi
done <<<"$files"
[ "$left" -eq 0 ]
echo "installed, ran and purged cleanly"
