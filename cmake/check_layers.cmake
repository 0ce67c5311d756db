# Fails when a source includes a header of a layer it must not see: the platform serves the
# domain and never includes it, app/ and host/ meet only in shell/, and base/ depends on nothing of
# ours. Run as a test: cmake -DROOT=<repository root> -P cmake/check_layers.cmake
if(NOT ROOT)
  message(FATAL_ERROR "check_layers: set ROOT to the repository root")
endif()

set(violations "")

# forbid(<folder> <prefix>): no header or source under <folder> includes "<prefix>...".
function(forbid folder prefix)
  file(GLOB_RECURSE sources "${ROOT}/${folder}/*.h" "${ROOT}/${folder}/*.cpp")
  foreach(source IN LISTS sources)
    file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]${prefix}")
    if(includes)
      file(RELATIVE_PATH relative "${ROOT}" "${source}")
      foreach(line IN LISTS includes)
        string(STRIP "${line}" line)
        list(APPEND violations "${relative}: ${line}")
      endforeach()
    endif()
  endforeach()
  set(violations "${violations}" PARENT_SCOPE)
endfunction()

forbid(app/platform app/domain/)
forbid(app host/)
forbid(host app/)
foreach(layer app host shell cli)
  forbid(base ${layer}/)
endforeach()

if(violations)
  list(JOIN violations "\n  " text)
  message(FATAL_ERROR "Includes across the layers:\n  ${text}")
endif()
