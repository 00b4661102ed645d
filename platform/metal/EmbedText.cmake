# Writes a C++ source that defines `extern const char SYMBOL[]` as the bytes of INPUT, one
# NUL-terminated string.
#
#   cmake -DINPUT=<file> -DSYMBOL=<name> -DOUTPUT=<file> -P EmbedText.cmake
foreach(var INPUT SYMBOL OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "EmbedText: ${var} is not set")
  endif()
endforeach()

file(READ "${INPUT}" text)
string(REPLACE "\\" "\\\\" text "${text}")
string(REPLACE "\"" "\\\"" text "${text}")
string(REPLACE "\n" "\\n\"\n    \"" text "${text}")
get_filename_component(name "${INPUT}" NAME)
file(WRITE "${OUTPUT}"
"// Generated at build time: the bytes of ${name}.\n"
"extern const char ${SYMBOL}[];\n"
"const char ${SYMBOL}[] =\n"
"    \"${text}\";\n")
