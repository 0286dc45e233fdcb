# Writes the script prelude into a C++ source: cmake -DINPUT=… -DOUTPUT=… -DMAX_BYTES=… -P this.
file(READ "${INPUT}" prelude)
string(REPLACE "@VORLITH_SCRIPT_MAX_BYTES@" "${MAX_BYTES}" prelude "${prelude}")
file(WRITE "${OUTPUT}.tmp"
  "#include \"scene/script/WESceneScriptPrelude.h\"\n\nnamespace vorlith {\n\n"
  "const std::string& WESceneScriptPrelude::source() {\n"
  "    static const std::string text = R\"vorlith_prelude(${prelude})vorlith_prelude\";\n"
  "    return text;\n}\n\n}  // namespace vorlith\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
