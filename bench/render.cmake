# The CPU renderer over a full-HD frame in each pixel depth.
corvane_add_bench(corvane_render_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/render_bench.cpp
  LIBS corvane_core corvane_config_windows corvane_host)
