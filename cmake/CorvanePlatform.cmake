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
include(${CMAKE_CURRENT_LIST_DIR}/CorvaneTools.cmake)

# Programs that the build runs on this machine (generators, fix-ups): corvane_host_program().
include(${CMAKE_CURRENT_LIST_DIR}/CorvaneHostProgram.cmake)

# What a build form builds, before the platform sections below turn off what a platform lacks:
#   CORVANE_TARGET_ARCHITECTURES  the processor architectures the code is compiled for
#   CORVANE_BUILD_WINDOWS_CONFIG  the Windows configuration (OpenCL and CUDA backends)
#   CORVANE_METAL_RUNTIME         what the macOS configuration's Metal backend links: "standin"
#                                 (platform/objc and platform/metal) or "system" (libobjc and
#                                 the Foundation, Metal and Core Foundation frameworks)
#   CORVANE_BUILD_HOST            the simulated host (host/), on which the driver, the tests
#                                 and the benchmarks run
set(CORVANE_TARGET_ARCHITECTURES ${CMAKE_SYSTEM_PROCESSOR})
set(CORVANE_BUILD_WINDOWS_CONFIG ON)
set(CORVANE_METAL_RUNTIME standin)
set(CORVANE_BUILD_HOST ON)

# Compiler flags of the GNU-style compilers (GCC, Clang); the MSVC section below replaces them.
# Exact single precision: never fast-math, never contracted multiply-adds.
set(CORVANE_EXACT_FP_FLAGS -ffp-contract=off -fno-fast-math)
# Static C++ runtime of the Windows programs (MinGW-w64: -static; MSVC: below).
set(CORVANE_STATIC_RUNTIME_LINK_OPTIONS "")
# Link options of the plug-in library of a build form (MinGW-w64: stripped in Release).
set(CORVANE_PLUGIN_LINK_OPTIONS "")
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
    # A Release plug-in leaves out the symbol table and the debug sections (DWARF of MinGW-w64's
    # runtime libraries) at the link.
    set(CORVANE_PLUGIN_LINK_OPTIONS "$<$<CONFIG:Release,MinSizeRel>:-s>")
    include(${CMAKE_CURRENT_LIST_DIR}/CorvaneWindowsOpenCL.cmake)
    set(CORVANE_CUDA_REGISTRATION_UNIT ON)
    if(CORVANE_BUILD_CUDA)
      find_program(CORVANE_NVCC nvcc HINTS ENV CUDA_PATH /usr/local/cuda PATH_SUFFIXES bin)
      set(CORVANE_CUDA_MISSING "")
      if(NOT CORVANE_NVCC)
        list(APPEND CORVANE_CUDA_MISSING "nvcc (the CUDA toolkit)")
      endif()
      if(NOT EXISTS ${CORVANE_CUDA_WINDOWS_RUNTIME_DIR}/lib/x64/cudart_static.lib)
        list(APPEND CORVANE_CUDA_MISSING
             "NVIDIA's Windows CUDA runtime in ${CORVANE_CUDA_WINDOWS_RUNTIME_DIR}")
      endif()
      if(NOT EXISTS ${CORVANE_CUDA_WINDOWS_CRT_DIR}/include/crt/host_defines.h)
        list(APPEND CORVANE_CUDA_MISSING
             "the crt/ headers of NVIDIA's Windows CUDA runtime in ${CORVANE_CUDA_WINDOWS_CRT_DIR}")
      endif()
    endif()
  elseif(MSVC)
    # Visual Studio (or a compiler in its mode): the static MSVC runtime, as -static above;
    # MSVC's exact floating point; nvcc and CUDA::cudart_static of the CUDA toolkit; OpenCL
    # from find_package(OpenCL). The MSVC-mode toolchain of this machine names in
    # CORVANE_CUDA_MISSING what its stand-in of a Windows CUDA toolkit lacks.
    set(CMAKE_MSVC_RUNTIME_LIBRARY "MultiThreaded$<$<CONFIG:Debug>:Debug>")
    # /fp:precise keeps every rounding of the source: MSVC 2022 (17.0 and later) contracts no
    # multiply and add into a fused one under it (fp_contract is off by default), in the lanes'
    # sources built with /arch:AVX2 as well.
    set(CORVANE_EXACT_FP_FLAGS /fp:precise)
    # The lanes' sources for AVX2 and FMA (/arch:AVX2 enables both, and BMI instructions); the
    # processor's support is asked with cpuid and xgetbv (model/LanesProcessor.cpp).
    set(CORVANE_AVX2_FLAGS /arch:AVX2)
    if(CMAKE_CXX_COMPILER_ARCHITECTURE_ID)
      set(CORVANE_TARGET_ARCHITECTURES ${CMAKE_CXX_COMPILER_ARCHITECTURE_ID})
    endif()
  endif()

  # CUDA is never left out silently: without what its backend needs, the configure stops.
  if(CORVANE_BUILD_CUDA AND CORVANE_CUDA_MISSING)
    list(JOIN CORVANE_CUDA_MISSING "; " corvane_cuda_missing)
    message(FATAL_ERROR "The CUDA backend of AECorvane.aex needs ${corvane_cuda_missing}. Run "
                        "./scripts/install-deps.sh, or configure with -DCORVANE_BUILD_CUDA=OFF "
                        "to build AECorvane.aex without CUDA.")
  endif()
endif()

if(APPLE)
  # The macOS build, by Xcode on a Mac or cross-built here (preset macos-cross): the macOS
  # configuration alone, as the bundle AECorvane.plugin, against the system's object runtime,
  # Foundation, Metal and Core Foundation. CUDA and the Windows configuration, the stand-ins of
  # platform/ and what runs on them (the simulated host, its driver, the tests and the
  # benchmarks) belong to the other builds.
  set(CORVANE_BUILD_CUDA OFF)
  set(CORVANE_BUILD_WINDOWS_CONFIG OFF)
  set(CORVANE_METAL_RUNTIME system)
  set(CORVANE_BUILD_HOST OFF)
  set(CORVANE_BUILD_DRIVER OFF)
  set(CORVANE_BUILD_BENCH OFF)
  set(BUILD_TESTING OFF)
  # One compile per architecture, joined into universal files.
  if(CMAKE_OSX_ARCHITECTURES)
    set(CORVANE_TARGET_ARCHITECTURES ${CMAKE_OSX_ARCHITECTURES})
  endif()
  # clang's driver hands an argument behind -Xarch_x86_64 to the x86_64 compile alone, in
  # Xcode's compiles per architecture and in the cross build's driver alike; the arm64 compile
  # of the AVX2 sources is empty, and clang reports the flags it leaves unused there.
  set(CORVANE_AVX2_FLAGS -Xarch_x86_64 -mavx2 -Xarch_x86_64 -mfma
                         -Wno-unused-command-line-argument)
endif()
