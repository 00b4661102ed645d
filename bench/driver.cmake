# The driver's two halves of a frame side by side: rendering a full-HD frame through the loaded
# plug-in, and encoding it to PNG (8 and 16 bits) and OpenEXR (32-bit float).
corvane_add_bench(corvane_driver_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/driver_bench.cpp
  LIBS corvane_driver corvane_host)
target_compile_definitions(corvane_driver_bench PRIVATE
  CORVANE_PLUGIN_WINDOWS="$<TARGET_FILE:corvane_plugin_windows>")
add_dependencies(corvane_driver_bench corvane_plugin_windows)
