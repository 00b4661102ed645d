#!/usr/bin/env bash
# The macOS cross build's compiler driver and librarian: the interface of Apple's clang and
# libtool, on this machine's tools. Zig compiles C and C++ for aarch64-macos and x86_64-macos
# against the macOS C library, libc++ and object-runtime headers that it ships; ld64.lld links;
# llvm-lipo joins one file per architecture into a universal file; llvm-ar archives. So CMake's
# macOS rules apply unchanged: one -arch per architecture, -Xarch_<arch>, -bundle, frameworks,
# -isysroot, -mmacosx-version-min=.
#
#   zig-macos-driver.sh cc|c++ <arguments>      compile (-c, -E, -S) or link
#   zig-macos-driver.sh libtool -static -o <archive> <objects>...
#
# The front scripts that cmake/toolchains/zig-macos.cmake writes call it with the tools' paths
# in CORVANE_ZIG, CORVANE_LD64, CORVANE_LIPO and CORVANE_LLVM_AR, the architecture of a call
# that names none in CORVANE_DEFAULT_ARCH and the deployment target of a call that names none
# in CORVANE_DEFAULT_MIN. Several architectures make one compile or link per architecture,
# joined by llvm-lipo; an argument behind -Xarch_<arch> goes to that architecture's compile
# alone. The SDK given by -isysroot holds framework headers under System/Library/Frameworks
# and link stubs for ld64.lld's -syslibroot.
set -euo pipefail

fail() {
  echo "zig-macos-driver: $*" >&2
  exit 1
}

# Zig's name of an Apple architecture.
zig_arch() {
  case $1 in
    arm64) echo aarch64 ;;
    x86_64) echo x86_64 ;;
    *) fail "unsupported architecture '$1'" ;;
  esac
}

# The architectures in a Mach-O file, thin or universal, separated by single blanks.
archs_of() {
  local archs
  archs=$("$CORVANE_LIPO" -archs "$1")
  echo $archs
}

# Joins per-architecture files ($2...) into $1: moved when there is one, else a universal file.
join_slices() {
  local out=$1
  shift
  if (($# == 1)); then
    mv -f "$1" "$out"
  else
    "$CORVANE_LIPO" -create -output "$out" "$@"
    rm -f "$@"
  fi
}

# libtool -static -o <archive> <objects>...: an archive per architecture of the objects' slices,
# joined into a universal archive when there are several.
librarian() {
  local out="" objects=()
  while (($#)); do
    case $1 in
      -static) shift ;;
      -o) out=$2; shift 2 ;;
      -*) fail "libtool: unsupported argument '$1'" ;;
      *) objects+=("$1"); shift ;;
    esac
  done
  [ -n "$out" ] || fail "libtool: no output"
  local archs=() object arch
  for object in "${objects[@]}"; do
    for arch in $(archs_of "$object"); do
      [[ " ${archs[*]} " == *" $arch "* ]] || archs+=("$arch")
    done
  done
  work=$(mktemp -d "$out.XXXXXX")  # global: the trap runs after the function has returned
  trap 'rm -rf "$work"' EXIT
  local slices=() members i
  for arch in "${archs[@]}"; do
    members=()
    i=0
    for object in "${objects[@]}"; do
      i=$((i + 1))
      local member="$work/$arch/$i-$(basename "$object")"
      mkdir -p "$work/$arch"
      if [ "$(archs_of "$object")" = "$arch" ]; then
        cp "$object" "$member"
      else
        "$CORVANE_LIPO" -thin "$arch" -output "$member" "$object"
      fi
      members+=("$member")
    done
    rm -f "$work/$arch.a"
    "$CORVANE_LLVM_AR" crs --format=darwin "$work/$arch.a" "${members[@]}"
    slices+=("$work/$arch.a")
  done
  rm -f "$out"
  join_slices "$out" "${slices[@]}"
}

language=$1
shift
[ "$language" = libtool ] && { librarian "$@"; exit 0; }
[ "$language" = cc ] || [ "$language" = c++ ] || fail "unknown mode '$language'"

archs=()
xarch_for=()    # -Xarch_<arch> <argument>: the architecture ...
xarch_arg=()    # ... and the argument
min=$CORVANE_DEFAULT_MIN
sysroot=""
out=""
mode=link
args=()         # everything else, in order
depflags=()     # -MD -MT <target> -MF <file>: given to one compile only
while (($#)); do
  case $1 in
    -arch) archs+=("$2"); shift 2 ;;
    -Xarch_*) xarch_for+=("${1#-Xarch_}"); xarch_arg+=("$2"); shift 2 ;;
    -mmacosx-version-min=*) min=${1#*=}; shift ;;
    -isysroot) sysroot=$2; shift 2 ;;
    -o) out=$2; shift 2 ;;
    -MD | -MMD) depflags+=("$1"); shift ;;
    -MT | -MF | -MQ) depflags+=("$1" "$2"); shift 2 ;;
    -c | -S) mode=compile; args+=("$1"); shift ;;
    -E) mode=preprocess; args+=("$1"); shift ;;
    *) args+=("$1"); shift ;;
  esac
done
((${#archs[@]})) || archs=("$CORVANE_DEFAULT_ARCH")

# The arguments behind -Xarch_<arch> for architecture $1, into the array `extra`.
xarch_args() {
  extra=()
  local i
  for i in "${!xarch_for[@]}"; do
    [ "${xarch_for[$i]}" = "$1" ] && extra+=("${xarch_arg[$i]}")
  done
  return 0
}

if [ "$mode" != link ]; then
  sysflags=()
  [ -n "$sysroot" ] && sysflags=(-iframework "$sysroot/System/Library/Frameworks")
  if [ "$mode" = preprocess ] || ((${#archs[@]} == 1)); then
    xarch_args "${archs[0]}"
    output=()
    [ -n "$out" ] && output=(-o "$out")
    exec "$CORVANE_ZIG" "$language" -target "$(zig_arch "${archs[0]}")-macos.$min" \
      "${sysflags[@]}" "${args[@]}" "${extra[@]}" "${depflags[@]}" "${output[@]}"
  fi
  [ -n "$out" ] || fail "a compile for several architectures needs -o"
  slices=()
  for arch in "${archs[@]}"; do
    xarch_args "$arch"
    "$CORVANE_ZIG" "$language" -target "$(zig_arch "$arch")-macos.$min" \
      "${sysflags[@]}" "${args[@]}" "${extra[@]}" "${depflags[@]}" -o "$out.$arch"
    depflags=()
    slices+=("$out.$arch")
  done
  join_slices "$out" "${slices[@]}"
  exit 0
fi

# Linking: the driver's arguments as ld64's. Compile options on the link line do nothing.
ld_args=()
set -- "${args[@]}"
while (($#)); do
  case $1 in
    -Wl,*) IFS=, read -r -a parts <<<"${1#-Wl,}"; ld_args+=("${parts[@]}"); shift ;;
    -Xlinker) ld_args+=("$2"); shift 2 ;;
    -bundle) ld_args+=(-bundle); shift ;;
    -dynamiclib) ld_args+=(-dylib); shift ;;
    -install_name | -compatibility_version | -current_version) ld_args+=("$1" "$2"); shift 2 ;;
    -framework) ld_args+=(-framework "$2"); shift 2 ;;
    -L | -F) ld_args+=("$1$2"); shift 2 ;;
    -L* | -F* | -l*) ld_args+=("$1"); shift ;;
    -O* | -g* | -f* | -std=* | -W* | -D* | -U* | -I* | -m* | -pedantic | -pthread) shift ;;
    -*) fail "unsupported link argument '$1'" ;;
    *) ld_args+=("$1"); shift ;;
  esac
done
[ -n "$out" ] || out=a.out
((${#xarch_for[@]} == 0)) || fail "-Xarch_ on a link line is not supported"
runtime=(-lSystem)
[ "$language" = c++ ] && runtime=(-lc++ -lSystem)
syslibroot=()
[ -n "$sysroot" ] && syslibroot=(-syslibroot "$sysroot")
# Each slice is linked under the output's own name (ld64.lld names the code signature after it).
work=$(mktemp -d "$out.XXXXXX")
trap 'rm -rf "$work"' EXIT
slices=()
for arch in "${archs[@]}"; do
  mkdir "$work/$arch"
  slice="$work/$arch/$(basename "$out")"
  "$CORVANE_LD64" -arch "$arch" -platform_version macos "$min" "$min" "${syslibroot[@]}" \
    -o "$slice" "${ld_args[@]}" "${runtime[@]}"
  slices+=("$slice")
done
join_slices "$out" "${slices[@]}"
