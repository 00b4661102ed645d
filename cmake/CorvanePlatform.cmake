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

# Compiler flags of the GNU-style compilers (GCC, Clang); the MSVC section below replaces them.
# Exact single precision: never fast-math, never contracted multiply-adds.
set(CORVANE_EXACT_FP_FLAGS -ffp-contract=off -fno-fast-math)
# Static C++ runtime of the Windows programs (MinGW-w64: -static; MSVC: below).
set(CORVANE_STATIC_RUNTIME_LINK_OPTIONS "")
# The CUDA backend from nvcc's translation unit, or (MinGW-w64) from the registration unit
# that stands in for nvcc's generated host code, with nvcc building the kernel images only.
set(CORVANE_CUDA_REGISTRATION_UNIT OFF)

if(WIN32)
  # The Windows build: the effect, the Windows configuration as AECorvane.aex, the simulated
  # host and its runner. The object-runtime stand-in speaks the x86-64 System V calling
  # convention, and tests, benchmarks, the driver and every stand-in stay with the native
  # build.
  set(CORVANE_BUILD_METAL OFF)
  set(CORVANE_BUILD_BENCH OFF)

  if(MINGW)
    # MinGW-w64 cross build. The C++ runtime linked statically; OpenCL.dll through an import
    # library made here. CUDA: nvcc cannot drive MinGW-w64, so nvcc builds the kernel images
    # and the registration unit of gpu/cuda the rest, against NVIDIA's Windows runtime of the
    # pinned wheels (headers and cudart_static.lib, see scripts/install-deps.sh).
    set(CORVANE_STATIC_RUNTIME_LINK_OPTIONS -static)
    include(${CMAKE_CURRENT_LIST_DIR}/CorvaneWindowsOpenCL.cmake)
    set(CORVANE_CUDA_REGISTRATION_UNIT ON)
    set(CORVANE_CUDA_WINDOWS_RUNTIME_DIR
        ${CORVANE_TOOLS_DIR}/nvidia-cuda-runtime-13.5.37/nvidia/cu13 CACHE PATH
        "NVIDIA's Windows CUDA runtime (include/, lib/x64/cudart_static.lib)")
    set(CORVANE_CUDA_WINDOWS_CRT_DIR ${CORVANE_TOOLS_DIR}/nvidia-cuda-crt-13.5.37/nvidia/cu13
        CACHE PATH "The crt/ headers of NVIDIA's Windows CUDA runtime (include/crt/)")
    if(CORVANE_BUILD_CUDA)
      find_program(CORVANE_NVCC nvcc HINTS ENV CUDA_PATH /usr/local/cuda PATH_SUFFIXES bin)
      if(NOT CORVANE_NVCC
         OR NOT EXISTS ${CORVANE_CUDA_WINDOWS_RUNTIME_DIR}/lib/x64/cudart_static.lib
         OR NOT EXISTS ${CORVANE_CUDA_WINDOWS_CRT_DIR}/include/crt/host_defines.h)
        message(WARNING "AECorvane.aex is built without CUDA: it needs nvcc and NVIDIA's Windows "
                        "CUDA runtime in ${CORVANE_CUDA_WINDOWS_RUNTIME_DIR} and "
                        "${CORVANE_CUDA_WINDOWS_CRT_DIR} (./scripts/install-deps.sh)")
        set(CORVANE_BUILD_CUDA OFF)
      endif()
    endif()
  elseif(MSVC)
    # Visual Studio (or a compiler in its mode): the static MSVC runtime, as -static above;
    # MSVC's exact floating point; nvcc and CUDA::cudart_static of the CUDA toolkit; OpenCL
    # from find_package(OpenCL).
    set(CMAKE_MSVC_RUNTIME_LIBRARY "MultiThreaded$<$<CONFIG:Debug>:Debug>")
    set(CORVANE_EXACT_FP_FLAGS /fp:precise)
  endif()
endif()
