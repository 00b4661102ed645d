# Cross build of the macOS deliverable, the universal bundle AECorvane.plugin, on this Linux
# machine. Zig (the ziglang wheel that scripts/install-deps.sh unpacks into .tools/) compiles for
# aarch64-macos and x86_64-macos against the macOS C library, libc++ and the object runtime's
# headers that it ships; ld64.lld (Debian's lld-14) links; llvm-lipo-14 joins the architectures.
# zig-macos-driver.sh gives them the interface of Apple's clang and libtool, so that the
# project's macOS rules (CMAKE_OSX_ARCHITECTURES, -Xarch_x86_64, the bundle, frameworks) are
# those of an Xcode build. The SDK is platform/macos/sdk: link stubs of the libraries and
# frameworks the bundle loads and the one Core Foundation declaration it compiles against.
set(CMAKE_SYSTEM_NAME Darwin)
set(CMAKE_SYSTEM_VERSION 20.1.0) # Darwin 20: macOS 11

# The bundle's architectures and minimum system, as on an Apple host.
include(${CMAKE_CURRENT_LIST_DIR}/../CorvaneMacOSTargets.cmake)

get_filename_component(corvane_source_dir ${CMAKE_CURRENT_LIST_DIR}/../.. ABSOLUTE)
set(CMAKE_OSX_SYSROOT ${corvane_source_dir}/platform/macos/sdk)
set(CMAKE_FIND_ROOT_PATH ${CMAKE_OSX_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Checks compile without linking: the link stubs hold only what the bundle takes.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# The driver's front scripts, written once per build tree (try_compile projects reuse them).
# Without a tool the configure stops with one message that names what is missing
# (cmake/CorvaneToolchainMissing.cmake).
if(NOT CORVANE_MACOS_DRIVER_DIR)
  include(${CMAKE_CURRENT_LIST_DIR}/../CorvaneTools.cmake)
  find_program(CORVANE_ZIG zig PATHS ${CORVANE_ZIG_DIR} NO_DEFAULT_PATH)
  find_program(CORVANE_LD64 NAMES ld64.lld-14 ld64.lld)
  find_program(CORVANE_LIPO NAMES llvm-lipo-14 llvm-lipo)
  find_program(CORVANE_LLVM_AR NAMES llvm-ar-14 llvm-ar)
  set(missing "")
  if(NOT CORVANE_ZIG)
    list(APPEND missing "Zig (zig in ${CORVANE_ZIG_DIR}, the ziglang wheel)")
  endif()
  if(NOT CORVANE_LD64)
    list(APPEND missing "ld64.lld (Debian's lld-14)")
  endif()
  if(NOT CORVANE_LIPO)
    list(APPEND missing "llvm-lipo (Debian's llvm-14)")
  endif()
  if(NOT CORVANE_LLVM_AR)
    list(APPEND missing "llvm-ar (Debian's llvm-14)")
  endif()
  if(missing)
    list(JOIN missing "; " missing)
    set(CORVANE_TOOLCHAIN_MISSING
        "The macOS cross build needs ${missing}. Run ./scripts/install-deps.sh.")
    list(APPEND CMAKE_PROJECT_TOP_LEVEL_INCLUDES
         ${CMAKE_CURRENT_LIST_DIR}/../CorvaneToolchainMissing.cmake)
    # Compilers named, never looked for: the configure stops before.
    set(CMAKE_C_COMPILER cc)
    set(CMAKE_CXX_COMPILER c++)
    return()
  endif()
  set(CORVANE_MACOS_DRIVER_DIR ${CMAKE_BINARY_DIR}/zig-macos)
  list(GET CMAKE_OSX_ARCHITECTURES 0 default_arch)
  foreach(front cc c++ libtool)
    file(WRITE ${CORVANE_MACOS_DRIVER_DIR}/${front}
         "#!/bin/sh\n"
         "CORVANE_ZIG='${CORVANE_ZIG}' CORVANE_LD64='${CORVANE_LD64}' "
         "CORVANE_LIPO='${CORVANE_LIPO}' CORVANE_LLVM_AR='${CORVANE_LLVM_AR}' "
         "CORVANE_DEFAULT_ARCH='${default_arch}' "
         "CORVANE_DEFAULT_MIN='${CMAKE_OSX_DEPLOYMENT_TARGET}' "
         "ZIG_GLOBAL_CACHE_DIR='${CORVANE_MACOS_DRIVER_DIR}/cache' "
         "ZIG_LOCAL_CACHE_DIR='${CORVANE_MACOS_DRIVER_DIR}/cache' "
         "exec '${CMAKE_CURRENT_LIST_DIR}/zig-macos-driver.sh' ${front} \"$@\"\n")
    file(CHMOD ${CORVANE_MACOS_DRIVER_DIR}/${front} PERMISSIONS OWNER_READ OWNER_WRITE
         OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  endforeach()
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CORVANE_MACOS_DRIVER_DIR)

set(CMAKE_C_COMPILER ${CORVANE_MACOS_DRIVER_DIR}/cc)
set(CMAKE_CXX_COMPILER ${CORVANE_MACOS_DRIVER_DIR}/c++)
set(CMAKE_AR ${CORVANE_MACOS_DRIVER_DIR}/libtool)
foreach(lang C CXX)
  set(CMAKE_${lang}_CREATE_STATIC_LIBRARY "<CMAKE_AR> -static -o <TARGET> <OBJECTS>")
endforeach()

# ld64.lld puts every section of the C-string-literal type into __cstring, which Apple's linker
# does not: the build-provenance record's section is linked as a regular section and given its
# type after the link (resources/, plugin/).
set(CORVANE_MACOS_SECTION_TYPE_AFTER_LINK ON)
