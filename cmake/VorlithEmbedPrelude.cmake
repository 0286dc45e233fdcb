# Writes a script of the prelude's into a C++ source, as the body of one of
# WESceneScriptPrelude's functions: cmake -DINPUT=… -DOUTPUT=… -DFUNCTION=… -DMAX_BYTES=… -P this.
file(READ "${INPUT}" prelude)
string(REPLACE "@VORLITH_SCRIPT_MAX_BYTES@" "${MAX_BYTES}" prelude "${prelude}")
file(WRITE "${OUTPUT}.tmp"
  "#include \"scene/script/WESceneScriptPrelude.h\"\n\nnamespace vorlith {\n\n"
  "const std::string& WESceneScriptPrelude::${FUNCTION}() {\n"
  "    static const std::string text = R\"vorlith_prelude(${prelude})vorlith_prelude\";\n"
  "    return text;\n}\n\n}  // namespace vorlith\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
