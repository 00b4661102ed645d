# One full-HD frame on the OpenCL backend (the machine's OpenCL device) beside the CPU renderer.
corvane_add_bench(corvane_gpu_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gpu_bench.cpp
  LIBS corvane_core corvane_config_windows corvane_host)
