#!/usr/bin/env bash
# The Windows build: installs what is missing (the mingw-w64 cross compiler, wine,
# GoogleTest's sources, the tools that turn the SVG pictures into icons and a bitmap),
# cross-compiles the core, the virtual detector, tessaly-tool.exe, the window
# tessaly.exe and their tests into ./build-win, runs the tests under wine, then the demo
# (tessaly-tool.exe writes the demo package into the virtual detector), and makes the
# installer and the portable zip: under wine the installer installs silently, the
# installed window is started once on a virtual detector, and the uninstaller removes
# everything again.
#   scripts/windows.sh               packages + build + tests + demo
#   scripts/windows.sh --deps-only   packages only
#   scripts/windows.sh --screenshots packages + build + the window's pictures, drawn by
#                                    wine on a virtual X display (Xvfb), in
#                                    build-win/screenshots/*.png
# Wine gets a prefix of its own inside the build folder (build-win/wineprefix), and its
# server runs only for this script.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  cmake ninja-build
  g++-mingw-w64-x86-64-posix
  wine wine64
  googletest libcli11-dev nlohmann-json3-dev
  librsvg2-bin icoutils python3
  nsis
)
# Only for the pictures: a display for wine to draw on.
SCREENSHOT_PACKAGES=(xvfb)

MODE="${1:-}"
source scripts/install-missing.sh
install_missing "${PACKAGES[@]}"
[ "$MODE" = "--screenshots" ] && install_missing "${SCREENSHOT_PACKAGES[@]}"

[ "$MODE" = "--deps-only" ] && exit 0

BUILD_DIR="${BUILD_DIR:-build-win}"
mkdir -p "$BUILD_DIR"
BUILD_DIR="$(cd "$BUILD_DIR" && pwd)"
jobs="$(nproc)"

# The Windows machine wine makes: its own prefix, quiet, without the .NET and HTML
# engines (nothing here needs them, and their installers would ask), without a display
# and with no proxy taken from this machine's environment.
export WINEPREFIX="$BUILD_DIR/wineprefix"
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
stop_wine() { wineserver -k 2>/dev/null || true; }
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "== wine prefix in $WINEPREFIX"
  wineboot -i </dev/null >/dev/null 2>&1
  # Windows are made off screen: the tests' windows need no display.
  wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f </dev/null >/dev/null 2>&1
  # The prefix is written out before the server starts again for the build.
  wineserver -w
fi
# A pictures run that was cut short leaves wine on the X driver: back to no display.
if grep -q '"Graphics"="x11"' "$WINEPREFIX/user.reg" 2>/dev/null; then
  wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f </dev/null >/dev/null 2>&1
  wineserver -w
fi
# One server for the build (which runs the package writer) and the tests.
trap stop_wine EXIT
wineserver -p 2>/dev/null || true  # already running for this prefix is fine
# Wine's own services start with its first program and outlive it, holding that
# program's output open: started here, away from every pipe, so that no build step
# and no test waits for them.
wineboot </dev/null >/dev/null 2>&1

echo "== build ($BUILD_DIR)"
# Release, as the Linux build; warnings are errors in the project's own builds.
cmake --no-warn-unused-cli -S . -B "$BUILD_DIR" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DTESSALY_WERROR=ON -DTESSALY_BUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD_DIR" -j"$jobs"

if [ "$MODE" = "--screenshots" ]; then
  echo "== the window's pictures under wine on Xvfb ($BUILD_DIR/screenshots)"
  cmake --build "$BUILD_DIR" -j"$jobs" --target tessaly-win-screenshots
  # For this run wine draws through X on a display of its own, its windows framed by
  # wine itself (no window manager runs there); the null driver comes back at the end.
  set_driver() {
    wineserver -k 2>/dev/null || true
    wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d "$1" /f </dev/null >/dev/null 2>&1
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /d N /f </dev/null >/dev/null 2>&1
    wineserver -w
  }
  xvfb_pid=""
  end_screenshots() {
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    set_driver null
  }
  trap 'end_screenshots; stop_wine' EXIT
  set_driver x11
  display=":$((90 + RANDOM % 400))"
  Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  sleep 1
  rm -rf "$BUILD_DIR/screenshots"
  # A relative folder: the build machine's absolute path would read as an option.
  (cd "$BUILD_DIR" && DISPLAY="$display" wine bin/tessaly-win-screenshots.exe screenshots)
  exit 0
fi

echo "== tests under wine"
ctest --test-dir "$BUILD_DIR" --output-on-failure -j"$jobs" | tee "$BUILD_DIR/ctest.log"

echo "== demo under wine: tessaly-tool.exe writes demo.dqx into the virtual detector"
# Paths relative to the build folder: on Windows the tool also reads options written
# with "/", so the build machine's absolute paths would be taken for options.
rm -rf "$BUILD_DIR/demo-sim"
out="$(cd "$BUILD_DIR" &&
  wine bin/tessaly-tool.exe --simulate=demo-sim update demo.dqx | tr -d '\r')"
echo "$out"
if [ "$(printf '%s\n' "$out" | tail -n 1)" != "Update Successfully!" ]; then
  echo "windows.sh: the demo update did not end in \"Update Successfully!\"" >&2
  exit 1
fi

echo "== installer and portable zip"
cmake --build "$BUILD_DIR" --target installer portable
version="$(sed -n 's/^project(Tessaly VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
setup="tessaly-$version-setup.exe"
ls -l "$BUILD_DIR/$setup" "$BUILD_DIR/tessaly-$version-windows-portable.zip"

echo "== install, start and uninstall under wine"
drive_c="$WINEPREFIX/drive_c"
installed="$drive_c/Program Files/Tessaly"
menu="$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Tessaly"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tessaly'
fail() {
  echo "windows.sh: $*" >&2
  exit 1
}
# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
  local seconds="$1"
  shift
  for _ in $(seq $((seconds * 10))); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}
marker="$BUILD_DIR/install-check.marker"
touch "$marker"
sleep 1  # so that everything the installer writes is newer than the marker
(cd "$BUILD_DIR" && wine "$setup" /S)
for f in tessaly.exe tessaly-tool.exe uninstall.exe; do
  [ -f "$installed/$f" ] || fail "the installer did not put $f under Program Files"
done
[ -f "$menu/Tessaly.lnk" ] || fail "the installer made no Start-menu entry"
wine reg query "$uninstall_key" >/dev/null 2>&1 || fail "the installer registered no uninstaller"
# The installed window, once, on a virtual detector: it is up when it has taken the
# detector (the detector's state files appear), and it ends when asked to close.
rm -rf "$BUILD_DIR/install-sim"
(cd "$BUILD_DIR" && exec wine 'C:\Program Files\Tessaly\tessaly.exe' --simulate=install-sim) &
window=$!
wait_for 60 test -f "$BUILD_DIR/install-sim/mem1.bin" ||
  fail "the installed window did not come up on the virtual detector"
wine taskkill /im tessaly.exe >/dev/null 2>&1 || true  # WM_CLOSE, as the close box
wait_for 30 bash -c "! kill -0 $window 2>/dev/null" || fail "the installed window did not close"
wait "$window" || fail "the installed window ended with a failure"
echo "the installed tessaly.exe came up on the virtual detector and closed"
wine 'C:\Program Files\Tessaly\uninstall.exe' /S
# The uninstaller runs from a copy of itself in the temporary folder: wait for its work.
wait_for 60 test ! -e "$installed" || fail "the uninstaller left $installed"
# Its own copy goes when Windows next starts, as on a real machine.
wineboot -r </dev/null >/dev/null 2>&1
[ ! -e "$menu" ] || fail "the uninstaller left the Start-menu entry"
! wine reg query "$uninstall_key" >/dev/null 2>&1 || fail "the uninstaller left its registry key"
left="$(find "$drive_c" -newer "$marker" -type f)"
[ -z "$left" ] || fail "files left behind after uninstalling: $left"
rm -rf "$BUILD_DIR/install-sim" "$marker"
echo "installed, started and uninstalled: nothing left behind"

echo "== summary (tests under wine)"
tail -n 3 "$BUILD_DIR/ctest.log"
