# The Windows build in MSVC mode, configured on this machine without Visual Studio: clang's cl
# driver (clang-cl, a link to clang-14), lld-link, llvm-rc and llvm-mt for the target
# x86_64-pc-windows-msvc. CMake then takes the compiler for MSVC (MSVC=1, WIN32=1, MINGW empty)
# and generates the build that a Visual Studio developer gets from the same CMake. Compiling
# needs MSVC's headers and libraries, which are not here: this build form is configured, and the
# generated build read (tests/windows/MsvcBuildTest.cpp), never compiled.
#
# nvcc: a Windows CUDA toolkit's nvcc cannot run here, and this machine's refuses a Windows host
# compiler, so CMake's detection of the CUDA compiler cannot run either. What it finds on
# Windows (NVIDIA's nvcc with MSVC as its host compiler) is stated below instead, for a toolkit
# folder made in the build tree from this machine's nvcc and NVIDIA's Windows runtime of the
# pinned wheels (headers, lib/x64/cudart_static.lib; scripts/install-deps.sh). OpenCL: Khronos'
# headers of this machine and OpenCL.dll's import library by name.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

# Without a tool the configure stops with one message that names what is missing
# (cmake/CorvaneToolchainMissing.cmake).
find_program(CORVANE_CLANG_CL clang-cl PATHS /usr/lib/llvm-14/bin NO_DEFAULT_PATH)
find_program(CORVANE_LLD_LINK NAMES lld-link-14 lld-link)
find_program(CORVANE_LLVM_RC NAMES llvm-rc-14 llvm-rc)
find_program(CORVANE_LLVM_MT NAMES llvm-mt-14 llvm-mt)
find_program(CORVANE_LLVM_LIB NAMES llvm-lib-14 llvm-lib llvm-ar-14)
set(_missing "")
foreach(_tool CORVANE_CLANG_CL CORVANE_LLD_LINK CORVANE_LLVM_RC CORVANE_LLVM_MT CORVANE_LLVM_LIB)
  if(NOT ${_tool})
    list(APPEND _missing ${_tool})
  endif()
endforeach()
if(_missing AND NOT CMAKE_IN_TRY_COMPILE)
  list(JOIN _missing ", " _missing)
  string(CONCAT CORVANE_TOOLCHAIN_MISSING
         "The MSVC-mode configure needs clang's cl driver, lld-link, llvm-rc, llvm-mt and "
         "llvm-lib (Debian's clang-14, lld-14 and llvm-14); not found: ${_missing}. Run "
         "./scripts/install-deps.sh.")
  list(APPEND CMAKE_PROJECT_TOP_LEVEL_INCLUDES
       ${CMAKE_CURRENT_LIST_DIR}/../CorvaneToolchainMissing.cmake)
  # Compilers named, never looked for: the configure stops before.
  set(CORVANE_CLANG_CL clang-cl)
endif()
set(CMAKE_C_COMPILER ${CORVANE_CLANG_CL})
set(CMAKE_CXX_COMPILER ${CORVANE_CLANG_CL})
set(CMAKE_C_COMPILER_TARGET x86_64-pc-windows-msvc)
set(CMAKE_CXX_COMPILER_TARGET x86_64-pc-windows-msvc)
set(CMAKE_LINKER ${CORVANE_LLD_LINK})
set(CMAKE_AR ${CORVANE_LLVM_LIB})
set(CMAKE_RC_COMPILER ${CORVANE_LLVM_RC})
set(CMAKE_MT ${CORVANE_LLVM_MT})
# No MSVC libraries to link test programs against. Checks that need a link get MSVC's answers:
# no POSIX threads library (FindThreads then takes Windows' threads).
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_HAVE_PTHREADS_CREATE FALSE CACHE INTERNAL "MSVC has no pthreads library")
set(CMAKE_HAVE_PTHREAD_CREATE FALSE CACHE INTERNAL "MSVC has no pthread library")

set(OpenCL_INCLUDE_DIR /usr/include)
set(OpenCL_LIBRARY OpenCL.lib)

include(${CMAKE_CURRENT_LIST_DIR}/../CorvaneTools.cmake)
set(_runtime ${CORVANE_CUDA_WINDOWS_RUNTIME_DIR})
set(_crt ${CORVANE_CUDA_WINDOWS_CRT_DIR})
find_program(CORVANE_NVCC nvcc HINTS ENV CUDA_PATH /usr/local/cuda PATH_SUFFIXES bin)
# What the toolkit folder lacks is named in CORVANE_CUDA_MISSING: a configure with CUDA then
# stops (cmake/CorvanePlatform.cmake), one with -DCORVANE_BUILD_CUDA=OFF goes on without it.
set(CORVANE_CUDA_MISSING "")
if(NOT CORVANE_NVCC)
  list(APPEND CORVANE_CUDA_MISSING "nvcc (the CUDA toolkit)")
endif()
if(NOT EXISTS ${_runtime}/lib/x64/cudart_static.lib)
  list(APPEND CORVANE_CUDA_MISSING "NVIDIA's Windows CUDA runtime in ${_runtime}")
endif()
if(NOT EXISTS ${_crt}/include/crt)
  list(APPEND CORVANE_CUDA_MISSING "the crt/ headers of NVIDIA's Windows CUDA runtime in ${_crt}")
endif()
if(NOT CMAKE_IN_TRY_COMPILE AND NOT CORVANE_CUDA_MISSING)
  set(_toolkit ${CMAKE_BINARY_DIR}/cuda-toolkit-windows)
  file(MAKE_DIRECTORY ${_toolkit}/bin ${_toolkit}/include ${_toolkit}/lib)
  file(CREATE_LINK ${CORVANE_NVCC} ${_toolkit}/bin/nvcc SYMBOLIC)
  file(CREATE_LINK ${_runtime}/lib/x64 ${_toolkit}/lib/x64 SYMBOLIC)
  file(GLOB _headers ${_runtime}/include/* ${_crt}/include/*)
  foreach(_h ${_headers})
    get_filename_component(_name ${_h} NAME)
    file(CREATE_LINK ${_h} ${_toolkit}/include/${_name} SYMBOLIC)
  endforeach()
  execute_process(COMMAND ${CORVANE_NVCC} --version OUTPUT_VARIABLE _nvcc_version)
  string(REGEX MATCH "V([0-9]+\\.[0-9]+\\.[0-9]+)" _ "${_nvcc_version}")
  set(_version ${CMAKE_MATCH_1})
  # What CMake's detection writes for nvcc of a Windows toolkit with MSVC as host compiler.
  file(WRITE ${CMAKE_BINARY_DIR}/CMakeFiles/${CMAKE_VERSION}/CMakeCUDACompiler.cmake "\
set(CMAKE_CUDA_COMPILER \"${_toolkit}/bin/nvcc\")
set(CMAKE_CUDA_HOST_COMPILER \"\")
set(CMAKE_CUDA_HOST_LINK_LAUNCHER \"${CORVANE_LLD_LINK}\")
set(CMAKE_CUDA_COMPILER_ID \"NVIDIA\")
set(CMAKE_CUDA_COMPILER_VERSION \"${_version}\")
set(CMAKE_CUDA_STANDARD_COMPUTED_DEFAULT \"17\")
set(CMAKE_CUDA_EXTENSIONS_COMPUTED_DEFAULT \"OFF\")
set(CMAKE_CUDA_COMPILE_FEATURES \"cuda_std_03;cuda_std_11;cuda_std_14;cuda_std_17;cuda_std_20\")
set(CMAKE_CUDA03_COMPILE_FEATURES \"cuda_std_03\")
set(CMAKE_CUDA11_COMPILE_FEATURES \"cuda_std_11\")
set(CMAKE_CUDA14_COMPILE_FEATURES \"cuda_std_14\")
set(CMAKE_CUDA17_COMPILE_FEATURES \"cuda_std_17\")
set(CMAKE_CUDA20_COMPILE_FEATURES \"cuda_std_20\")
set(CMAKE_CUDA_PLATFORM_ID \"Windows\")
set(CMAKE_CUDA_SIMULATE_ID \"MSVC\")
set(CMAKE_CUDA_SIMULATE_VERSION \"19.40\")
set(CMAKE_CUDA_COMPILER_FRONTEND_VARIANT \"\")
set(CMAKE_CUDA_COMPILER_ENV_VAR \"CUDACXX\")
set(CMAKE_CUDA_HOST_COMPILER_ENV_VAR \"CUDAHOSTCXX\")
set(CMAKE_CUDA_COMPILER_LOADED 1)
set(CMAKE_CUDA_COMPILER_ID_RUN 1)
set(CMAKE_CUDA_COMPILER_WORKS TRUE)
set(CMAKE_CUDA_SOURCE_FILE_EXTENSIONS cu)
set(CMAKE_CUDA_LINKER_PREFERENCE 15)
set(CMAKE_CUDA_LINKER_PREFERENCE_PROPAGATES 1)
set(CMAKE_CUDA_SIZEOF_DATA_PTR \"8\")
set(CMAKE_CUDA_COMPILER_ABI \"\")
set(CMAKE_CUDA_BYTE_ORDER \"LITTLE_ENDIAN\")
set(CMAKE_SIZEOF_VOID_P \"8\")
set(CMAKE_CUDA_COMPILER_TOOLKIT_ROOT \"${_toolkit}\")
set(CMAKE_CUDA_COMPILER_TOOLKIT_LIBRARY_ROOT \"${_toolkit}\")
set(CMAKE_CUDA_COMPILER_TOOLKIT_VERSION \"${_version}\")
set(CMAKE_CUDA_COMPILER_LIBRARY_ROOT \"${_toolkit}\")
set(CMAKE_CUDA_ARCHITECTURES_ALL \"75-real;80-real;86-real;89-real;90-real;120\")
set(CMAKE_CUDA_ARCHITECTURES_ALL_MAJOR \"75-real;80-real;90-real;120\")
set(CMAKE_CUDA_TOOLKIT_INCLUDE_DIRECTORIES \"${_toolkit}/include\")
set(CMAKE_CUDA_HOST_IMPLICIT_LINK_LIBRARIES \"\")
set(CMAKE_CUDA_HOST_IMPLICIT_LINK_DIRECTORIES \"${_toolkit}/lib/x64\")
set(CMAKE_CUDA_HOST_IMPLICIT_LINK_FRAMEWORK_DIRECTORIES \"\")
set(CMAKE_CUDA_IMPLICIT_INCLUDE_DIRECTORIES \"${_toolkit}/include\")
set(CMAKE_CUDA_IMPLICIT_LINK_LIBRARIES \"\")
set(CMAKE_CUDA_IMPLICIT_LINK_DIRECTORIES \"${_toolkit}/lib/x64\")
set(CMAKE_CUDA_IMPLICIT_LINK_FRAMEWORK_DIRECTORIES \"\")
set(CMAKE_CUDA_RUNTIME_LIBRARY_DEFAULT \"STATIC\")
set(CMAKE_LINKER \"${CORVANE_LLD_LINK}\")
set(CMAKE_AR \"${CORVANE_LLVM_LIB}\")
set(CMAKE_MT \"${CORVANE_LLVM_MT}\")
")
endif()
