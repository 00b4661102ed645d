# Platform decisions in one place: which backends, runtimes, tools and link options each build
# form uses. Included by the top-level CMakeLists.txt right after the project's options; folders
# below read the resulting variables instead of asking the platform themselves.
#
# Build forms:
#   native Linux      both configurations as shared libraries on the stand-ins in platform/,
#                     the simulated host, its driver, the tests and the benchmarks
#   Windows (MinGW)   AECorvane.aex cross-built here (preset windows-cross)
#   Windows (MSVC)    AECorvane.aex built natively by Visual Studio
#   macOS             AECorvane.plugin (Xcode natively, or the Zig cross build here)

# Toolchains and runtimes that scripts/install-deps.sh unpacks from pinned wheels.
set(CORVANE_TOOLS_DIR ${CMAKE_CURRENT_LIST_DIR}/../.tools CACHE PATH
    "Folder of the pinned toolchains and runtimes that scripts/install-deps.sh unpacks")
get_filename_component(CORVANE_TOOLS_DIR ${CORVANE_TOOLS_DIR} ABSOLUTE)

if(WIN32)
  # The Windows build: the effect, the Windows configuration as AECorvane.aex, the simulated
  # host and its runner. nvcc here compiles for Linux hosts only, the object-runtime stand-in
  # speaks the x86-64 System V calling convention, and tests, benchmarks and the driver stay
  # with the native build.
  set(CORVANE_BUILD_CUDA OFF)
  set(CORVANE_BUILD_METAL OFF)
  set(CORVANE_BUILD_BENCH OFF)
endif()
