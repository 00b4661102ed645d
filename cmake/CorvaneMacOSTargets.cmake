# The macOS bundle's target settings: both architectures, macOS 11.0 or later. CMake reads them
# before project(), so the top-level CMakeLists.txt includes this file first (Xcode on a Mac)
# and so does the macOS cross toolchain; a configure may name others
# (-DCMAKE_OSX_ARCHITECTURES=arm64), and the bundle's PiPL and build-provenance record follow
# them. The Linux build's stand-in of the bundle records the defaults.
set(CORVANE_MACOS_DEFAULT_ARCHITECTURES arm64 x86_64)
set(CORVANE_MACOS_DEFAULT_DEPLOYMENT_TARGET 11.0)
if(CMAKE_HOST_APPLE OR CMAKE_SYSTEM_NAME STREQUAL "Darwin")
  set(CMAKE_OSX_ARCHITECTURES "${CORVANE_MACOS_DEFAULT_ARCHITECTURES}" CACHE STRING
      "Architectures of the macOS plug-in bundle")
  set(CMAKE_OSX_DEPLOYMENT_TARGET ${CORVANE_MACOS_DEFAULT_DEPLOYMENT_TARGET} CACHE STRING
      "Minimum macOS version of the plug-in bundle")
endif()
