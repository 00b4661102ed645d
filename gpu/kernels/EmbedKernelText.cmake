# Joins a language prelude and the shared kernel body into one kernel text.
#
#   cmake -DPRELUDE=<file> -DBODY=<file> -DOUTPUT=<file> [-DSYMBOL=<name>] -P EmbedKernelText.cmake
#
# With SYMBOL the text is written as a C++ source that defines `const char SYMBOL[]`, the text
# as one NUL-terminated string; without it the joined text itself is written (a source file
# that a compiler reads directly).
foreach(var PRELUDE BODY OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "EmbedKernelText: ${var} is not set")
  endif()
endforeach()

file(READ "${PRELUDE}" prelude)
file(READ "${BODY}" body)
set(text "${prelude}${body}")

if(NOT DEFINED SYMBOL)
  file(WRITE "${OUTPUT}" "${text}")
else()
  string(REPLACE "\\" "\\\\" text "${text}")
  string(REPLACE "\"" "\\\"" text "${text}")
  string(REPLACE "\n" "\\n\"\n    \"" text "${text}")
  get_filename_component(prelude_name "${PRELUDE}" NAME)
  get_filename_component(body_name "${BODY}" NAME)
  file(WRITE "${OUTPUT}"
"// Generated at build time from gpu/kernels/${prelude_name} and gpu/kernels/${body_name}.\n"
"#include \"kernels/ACVKernelSource.h\"\n"
"\n"
"const char ${SYMBOL}[] =\n"
"    \"${text}\";\n")
endif()

