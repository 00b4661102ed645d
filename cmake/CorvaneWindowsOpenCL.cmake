# OpenCL in the MinGW-w64 build (MSVC builds take find_package(OpenCL)). The OpenCL backend and
# the simulated host reach OpenCL.dll, the OpenCL ICD loader on Windows, through an import
# library that the build makes from windows/OpenCL.def with dlltool; the headers are Khronos'
# (Debian's opencl-headers), copied into the build tree so that no folder of this machine's own
# headers joins the include path.
#
# OpenCL::OpenCL is defined here, and FindOpenCL's results set, before gpu/ and host/ ask for
# find_package(OpenCL): FindOpenCL then keeps this target.
find_path(CORVANE_OPENCL_HEADERS CL/cl.h PATHS /usr/include NO_DEFAULT_PATH
          NO_CMAKE_FIND_ROOT_PATH)
if(NOT CORVANE_OPENCL_HEADERS)
  message(FATAL_ERROR "OpenCL headers not found (Debian package opencl-headers)")
endif()
if(NOT CMAKE_DLLTOOL)
  find_program(CMAKE_DLLTOOL NAMES x86_64-w64-mingw32-dlltool dlltool REQUIRED)
endif()

set(_corvane_opencl_dir ${PROJECT_BINARY_DIR}/opencl)
file(COPY ${CORVANE_OPENCL_HEADERS}/CL DESTINATION ${_corvane_opencl_dir}/include)

set(_corvane_opencl_def ${CMAKE_CURRENT_LIST_DIR}/windows/OpenCL.def)
set(_corvane_opencl_implib ${_corvane_opencl_dir}/libOpenCL.dll.a)
add_custom_command(
  OUTPUT ${_corvane_opencl_implib}
  COMMAND ${CMAKE_DLLTOOL} --input-def ${_corvane_opencl_def} --dllname OpenCL.dll
          --output-lib ${_corvane_opencl_implib}
  DEPENDS ${_corvane_opencl_def}
  COMMENT "Import library of OpenCL.dll"
  VERBATIM)
add_custom_target(corvane_opencl_import_library DEPENDS ${_corvane_opencl_implib})

add_library(corvane_opencl_windows INTERFACE)
target_include_directories(corvane_opencl_windows SYSTEM INTERFACE ${_corvane_opencl_dir}/include)
target_link_libraries(corvane_opencl_windows INTERFACE ${_corvane_opencl_implib})
add_dependencies(corvane_opencl_windows corvane_opencl_import_library)
add_library(OpenCL::OpenCL ALIAS corvane_opencl_windows)

set(OpenCL_INCLUDE_DIR ${_corvane_opencl_dir}/include CACHE PATH "OpenCL headers" FORCE)
set(OpenCL_LIBRARY ${_corvane_opencl_implib} CACHE FILEPATH "Import library of OpenCL.dll" FORCE)
