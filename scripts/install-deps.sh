#!/usr/bin/env bash
# Installs what the build and tests need and does nothing when all of it is there: Debian's
# packages, and toolchains that come as wheels of the Python package registry, each pinned to
# one version and one SHA-256 and unpacked under .tools/ (CORVANE_TOOLS_DIR) in the checkout.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  cmake g++ make pkg-config unzip
  # pip fetches the pinned wheels below
  python3 python3-pip
  libgtest-dev libgmock-dev libbenchmark-dev
  libpng-dev libopenexr-dev libcli11-dev nlohmann-json3-dev
  opencl-headers ocl-icd-opencl-dev ocl-icd-libopencl1 pocl-opencl-icd
  # the Windows build (MinGW-w64 compilers, windres, dlltool) and Wine to run it
  g++-mingw-w64-x86-64 binutils-mingw-w64-x86-64 wine64
  # clang's cl driver, lld-link and llvm-rc configure the Windows build in MSVC mode; the macOS
  # cross build links with ld64.lld and joins its slices with llvm-lipo
  clang-14 lld-14 llvm-14
  # the macOS bundle's tests check its code signatures with OpenSSL's SHA-256
  libssl-dev
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Wheels: name, version, platform tag of the wheel, SHA-256 of the wheel file. Each is unpacked
# into $tools/<name>-<version>/ once its digest has been checked; nothing of it is run before.
tools=${CORVANE_TOOLS_DIR:-$PWD/.tools}
wheels=(
  # NVIDIA's Windows CUDA runtime (static loader library and headers) for AECorvane.aex
  "nvidia-cuda-runtime 13.5.37 win_amd64 f225d3fa5ea6bfbb58fc4979ef72375cbe661d9107f0d8a4ff22cc151525e4a9"
  # the runtime headers' crt/ folder (host_defines.h and the other headers they include)
  "nvidia-cuda-crt 13.5.37 win_amd64 30cded98a895e80586b4e233afd4e09e511205c767f1921a28710900a2399818"
  # cuobjdump, which lists the kernel images of a fat binary
  "nvidia-cuda-cuobjdump 13.5.37 manylinux2014_x86_64 38780fee50863252a0b8926357faa91615ca1c8346490563f33a06100cd73f58"
  # the Zig toolchain: C++ compiler and linker for macOS targets
  "ziglang 0.17.1 manylinux_2_12_x86_64 ea6cc5d87b033cf0aedfbc8f9549a908cae6c50ac31f1698188fa48a74524b54"
)
for entry in "${wheels[@]}"; do
  read -r name version platform digest <<<"$entry"
  dest=$tools/$name-$version
  [ -f "$dest/.complete" ] && continue
  echo "fetching $name $version"
  download=$(mktemp -d)
  # Debian's Python, whatever else PATH offers: the one the package list above installs.
  /usr/bin/python3 -m pip download --quiet --no-deps --only-binary=:all: --platform "$platform" \
    --dest "$download" "$name==$version"
  wheel=("$download"/*.whl)
  if [ "${#wheel[@]}" -ne 1 ] || ! echo "$digest  ${wheel[0]}" | sha256sum --check --quiet -; then
    echo "install-deps: $name $version: the wheel's SHA-256 is not $digest" >&2
    rm -rf "$download"
    exit 1
  fi
  rm -rf "$dest"
  mkdir -p "$dest"
  unzip -q "${wheel[0]}" -d "$dest"
  rm -rf "$download"
  touch "$dest/.complete"
done
