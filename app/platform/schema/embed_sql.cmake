# Writes a C++ source that holds the given .sql files as raw string literals, in the given order.
# Run as: cmake -DOUTPUT=<file.cpp> -DFUNCTION=<name> -DSOURCES=<a.sql|b.sql> -P embed_sql.cmake
# SOURCES is separated by "|" so that it survives the command line as one argument. ORIGIN (optional)
# names the folder the files come from, for the generated file's header line.
string(REPLACE "|" ";" SOURCES "${SOURCES}")
if(NOT DEFINED ORIGIN)
  set(ORIGIN "app/platform/schema/sql")
endif()
set(delimiter "kestrova_sql")
set(body "")
foreach(source IN LISTS SOURCES)
  get_filename_component(module ${source} NAME_WE)
  file(READ ${source} text)
  string(FIND "${text}" ")${delimiter}\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${source} contains the raw string delimiter")
  endif()
  string(APPEND body "    {\"${module}\", R\"${delimiter}(${text})${delimiter}\"},\n")
endforeach()
file(WRITE ${OUTPUT}.tmp
  "// Generated from ${ORIGIN} by embed_sql.cmake; do not edit.\n"
  "#include \"app/platform/schema/schema_sources.h\"\n\n"
  "namespace kestrova::app {\n\n"
  "const std::vector<SchemaSource>& ${FUNCTION}() {\n"
  "  static const std::vector<SchemaSource> sources = {\n"
  "${body}"
  "  };\n"
  "  return sources;\n"
  "}\n\n"
  "}  // namespace kestrova::app\n")
# Only touch the output when it changed, so an unchanged schema does not rebuild.
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
