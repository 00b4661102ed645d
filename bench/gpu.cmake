# One full-HD frame through the loaded plug-ins on each GPU framework of the simulated host,
# beside the CPU renderer.
corvane_add_bench(corvane_gpu_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/gpu_bench.cpp
  LIBS corvane_core corvane_config_windows corvane_host)
target_compile_definitions(corvane_gpu_bench PRIVATE
  CORVANE_PLUGIN_WINDOWS="$<TARGET_FILE:corvane_plugin_windows>")
add_dependencies(corvane_gpu_bench corvane_plugin_windows)
if(TARGET corvane_plugin_windows_cuda_emulated)
  target_compile_definitions(corvane_gpu_bench PRIVATE
    CORVANE_PLUGIN_WINDOWS_CUDA_EMULATED="$<TARGET_FILE:corvane_plugin_windows_cuda_emulated>")
  add_dependencies(corvane_gpu_bench corvane_plugin_windows_cuda_emulated)
endif()
