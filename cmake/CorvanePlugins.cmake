# The two plug-in configurations: the same core, each with its own build constants, GPU
# backends and description resource. On this machine both are shared libraries that export
# EffectMain and nothing else.
function(corvane_add_plugin target config_lib output_dir)
  add_library(${target} SHARED ${PROJECT_SOURCE_DIR}/core/AECorvane.cpp)
  target_link_libraries(${target} PRIVATE ${config_lib} corvane_core corvane_warnings)
  target_compile_options(${target} PRIVATE ${CORVANE_EXACT_FP_FLAGS})
  set(exports ${PROJECT_SOURCE_DIR}/cmake/plugin-exports.map)
  target_link_options(${target} PRIVATE "LINKER:--version-script=${exports}")
  if(NOT CORVANE_SANITIZE)
    target_link_options(${target} PRIVATE "LINKER:--no-undefined")
  endif()
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME AECorvane PREFIX "" SUFFIX ".so"
    LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/plugins/${output_dir}
    LINK_DEPENDS ${exports})
  add_dependencies(${target} corvane_resources)
endfunction()

corvane_add_plugin(corvane_plugin_windows corvane_config_windows windows)
corvane_add_plugin(corvane_plugin_macos corvane_config_macos macos)
