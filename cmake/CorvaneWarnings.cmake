# Warning set for the project's own targets: GCC's and Clang's, or MSVC's (Visual Studio, or a
# compiler in its mode); CORVANE_WERROR makes them errors.
add_library(corvane_warnings INTERFACE)
if(MSVC)
  target_compile_options(corvane_warnings INTERFACE /W4 /permissive-)
  if(CORVANE_WERROR)
    target_compile_options(corvane_warnings INTERFACE /WX)
  endif()
  return()
endif()
target_compile_options(corvane_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align -Wunused
  -Woverloaded-virtual -Wnull-dereference -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
if(CORVANE_WERROR)
  target_compile_options(corvane_warnings INTERFACE -Werror)
endif()
