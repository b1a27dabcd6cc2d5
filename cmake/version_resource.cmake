# qv_version_resource(OUT FILENAME): writes a VERSIONINFO resource script for the program
# FILENAME from the project version and the QV_COMPANY_NAME, QV_PRODUCT_NAME and
# QV_FILE_DESCRIPTION settings.
function(qv_version_resource out filename)
  set(parts ${PROJECT_VERSION_MAJOR} ${PROJECT_VERSION_MINOR} ${PROJECT_VERSION_PATCH}
            ${PROJECT_VERSION_TWEAK})
  list(LENGTH parts n)
  while(n LESS 4)
    list(APPEND parts 0)
    math(EXPR n "${n} + 1")
  endwhile()
  list(JOIN parts "," QV_RC_VERSION_COMMAS)
  list(JOIN parts "." QV_RC_VERSION)
  get_filename_component(QV_RC_INTERNAL_NAME "${filename}" NAME_WE)
  foreach(key COMPANY_NAME PRODUCT_NAME FILE_DESCRIPTION)
    set(value "${QV_${key}}")
    if(value MATCHES "[\n\r\t]")
      message(FATAL_ERROR "QV_${key} must be one line of text")
    endif()
    # A resource string: backslashes escape, a quote is doubled.
    string(REPLACE "\\" "\\\\" value "${value}")
    string(REPLACE "\"" "\"\"" value "${value}")
    set(QV_RC_${key} "${value}")
  endforeach()
  set(QV_RC_ORIGINAL_FILENAME "${filename}")
  configure_file(${PROJECT_SOURCE_DIR}/src/app/version_info.rc.in ${out} @ONLY)
endfunction()
