# Stops the configure when a toolchain file of cmake/toolchains/ lacks a tool, with the message
# that the toolchain file left in CORVANE_TOOLCHAIN_MISSING. The toolchain file adds this file
# to CMAKE_PROJECT_TOP_LEVEL_INCLUDES, which the first project() reads after the toolchain file
# and the build program, before it looks for the compilers: an error inside the toolchain file
# itself would be followed by CMake's own errors about the build program and the compilers.
message(FATAL_ERROR "${CORVANE_TOOLCHAIN_MISSING}")
