#!/usr/bin/env bash
# Installs what is missing, builds, and runs the tool's main job on the built-in
# virtual detector: identify it, then write the demo package into it. The detector's
# state is kept in build/demo-sim, so the update persists between runs.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
sim="build/demo-sim"
tool="build/bin/tessaly-tool"
"$tool" --simulate="$sim" probe
"$tool" --simulate="$sim" inspect build/demo.dqx
"$tool" --simulate="$sim" update build/demo.dqx
"$tool" --simulate="$sim" probe
# With a display, the window too: the same virtual detector, for Open and Update by hand.
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "Opening the window on the virtual detector ($sim); Open build/demo.dqx, then Update."
  build/bin/tessaly --simulate="$sim"
fi
