# qv_file_literal(VAR FILE): the file's bytes as a C++ string literal ("\x2d\x2d..."), so that
# any byte survives; the configure step runs again when the file changes.
function(qv_file_literal var file)
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "${file} does not exist")
  endif()
  file(READ "${file}" hex HEX)
  string(REGEX REPLACE "(..)" "\\\\x\\1" escaped "${hex}")
  set(${var} "\"${escaped}\"" PARENT_SCOPE)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
endfunction()
