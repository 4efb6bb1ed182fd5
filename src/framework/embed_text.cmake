# Turns a text file into a C++ source defining one std::string_view, so page
# scripts and the manifest stay ordinary files instead of escaped literals.
# cmake -DINPUT=<file> -DOUTPUT=<cpp> -DSYMBOL=<name> -P embed_text.cmake
file(READ "${INPUT}" content)
string(FIND "${content}" ")kavri_text\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${INPUT} contains the raw-string delimiter")
endif()
file(WRITE "${OUTPUT}.tmp"
  "// Generated from ${INPUT}; do not edit.\n#include <string_view>\n\n"
  "namespace kavri::generated {\n"
  "extern const std::string_view ${SYMBOL};\n"
  "const std::string_view ${SYMBOL} = R\"kavri_text(${content})kavri_text\";\n"
  "}  // namespace kavri::generated\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
