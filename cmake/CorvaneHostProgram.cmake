# corvane_host_program(<name> SOURCES <files>... [INCLUDE_DIRS <dirs>...] [LIBS <targets>...])
#
# A program that the build runs on this machine: a generator or a fix-up step. Natively it is
# the executable target <name>, linked with LIBS. In a cross build it is compiled by this
# machine's own C++ compiler, one object per source with the header dependencies the compiler
# reports, and LIBS are left to the compiler's own search paths (header-only libraries of this
# machine, such as nlohmann-json). Either way <name>_PROGRAM in the caller's scope names it for
# the COMMAND and DEPENDS of a custom command.
function(corvane_host_program name)
  cmake_parse_arguments(P "" "" "SOURCES;INCLUDE_DIRS;LIBS" ${ARGN})
  if(NOT CMAKE_CROSSCOMPILING)
    add_executable(${name} ${P_SOURCES})
    target_include_directories(${name} PRIVATE ${P_INCLUDE_DIRS})
    target_link_libraries(${name} PRIVATE ${P_LIBS} corvane_warnings)
    set(${name}_PROGRAM ${name} PARENT_SCOPE)
    return()
  endif()

  find_program(CORVANE_HOST_CXX NAMES c++ g++ clang++ REQUIRED)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${name}.host)
  set(includes "")
  foreach(include_dir ${P_INCLUDE_DIRS})
    list(APPEND includes -I${include_dir})
  endforeach()
  set(objects "")
  foreach(source ${P_SOURCES})
    get_filename_component(source ${source} ABSOLUTE)
    get_filename_component(stem ${source} NAME)
    set(object ${dir}/${stem}.o)
    add_custom_command(
      OUTPUT ${object}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
      COMMAND ${CORVANE_HOST_CXX} -std=c++17 -O1 ${includes} -MMD -MF ${object}.d -c ${source}
              -o ${object}
      DEPENDS ${source}
      DEPFILE ${object}.d
      COMMENT "Compiling ${stem} of ${name} for this machine"
      VERBATIM)
    list(APPEND objects ${object})
  endforeach()
  set(program ${dir}/${name})
  add_custom_command(
    OUTPUT ${program}
    COMMAND ${CORVANE_HOST_CXX} -o ${program} ${objects}
    DEPENDS ${objects}
    COMMENT "Linking ${name} for this machine"
    VERBATIM)
  set(${name}_PROGRAM ${program} PARENT_SCOPE)
endfunction()
