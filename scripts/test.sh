#!/usr/bin/env bash
# Installs missing packages, builds and runs every test. `--preset asan` or `--preset tsan` for
# the sanitizer builds. Builds and tests use the processors this process may run on.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=default
if [ "${1:-}" = "--preset" ]; then preset="$2"; fi
./scripts/install-deps.sh
cmake --preset "$preset"
cmake --build --preset "$preset" -j "$(nproc)"
ctest --preset "$preset" -j "$(nproc)"
