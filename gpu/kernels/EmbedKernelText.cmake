# Joins a language prelude, the kernel types and the shared kernel body into one kernel text.
#
#   cmake -DPRELUDE=<file> -DTYPES=<file> -DBODY=<file> -DLANGUAGE=opencl|cuda|metal
#         -DOUTPUT=<file> [-DSYMBOL=<name>] -P EmbedKernelText.cmake
#
# The structures between the marker lines of TYPES replace the line "// [kernel-types]" of the
# prelude, with uint32_t and int32_t spelled uint and int; OpenCL C declares them as named type
# definitions. With SYMBOL the text is written as a C++ source that defines
# `const char SYMBOL[]`, the text as one NUL-terminated string; without it the joined text
# itself is written (a source file that a compiler reads directly).
foreach(var PRELUDE TYPES BODY LANGUAGE OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "EmbedKernelText: ${var} is not set")
  endif()
endforeach()

file(READ "${PRELUDE}" prelude)
file(READ "${TYPES}" types)
file(READ "${BODY}" body)

string(FIND "${types}" "// kernel-types-begin\n" begin)
string(FIND "${types}" "// kernel-types-end\n" end)
if(begin EQUAL -1 OR end EQUAL -1 OR end LESS begin)
  message(FATAL_ERROR "EmbedKernelText: ${TYPES} has no kernel-types region")
endif()
string(LENGTH "// kernel-types-begin\n" marker_length)
math(EXPR begin "${begin} + ${marker_length}")
math(EXPR length "${end} - ${begin}")
string(SUBSTRING "${types}" ${begin} ${length} types)
string(REGEX REPLACE "([^a-z_])uint32_t" "\\1uint" types "${types}")
string(REGEX REPLACE "([^a-z_])int32_t" "\\1int" types "${types}")
if(LANGUAGE STREQUAL "opencl")
  string(REGEX REPLACE "struct ([A-Za-z0-9_]+) {([^}]*)};" "typedef struct \\1 {\\2} \\1;"
         types "${types}")
endif()

string(FIND "${prelude}" "// [kernel-types]\n" slot)
if(slot EQUAL -1)
  message(FATAL_ERROR "EmbedKernelText: ${PRELUDE} has no \"// [kernel-types]\" line")
endif()
string(REPLACE "// [kernel-types]\n" "${types}" prelude "${prelude}")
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
"// Generated at build time from gpu/kernels/${prelude_name}, core/ACVKernelTypes.h and\n"
"// gpu/kernels/${body_name}.\n"
"#include \"ACVKernelSource.h\"\n"
"\n"
"const char ${SYMBOL}[] =\n"
"    \"${text}\";\n")
endif()
