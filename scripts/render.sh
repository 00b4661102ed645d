#!/usr/bin/env bash
# The main job: installs missing packages, builds, and renders frames of the effect through the
# simulated host. Without arguments it renders two seconds at 30 fps of the default settings to
# out/corvane-###.png in the checkout; any arguments are passed to corvane-render instead, run
# in the folder this script is called from, so that the paths they hold are the caller's.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
(
  cd "$root"
  ./scripts/install-deps.sh
  cmake --preset default >/dev/null
  cmake --build --preset default -j "$(nproc)" --target corvane-render corvane_plugin_windows corvane_plugin_macos
)
if [ "$#" -eq 0 ]; then
  mkdir -p "$root/out"
  set -- --size 640x360 --frames 0-59 --fps 30 -o "$root/out/corvane-###.png"
fi
exec "$root/build/host/driver/corvane-render" "$@"
