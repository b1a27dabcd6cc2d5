# Signs PROGRAM in place with PKCS12 through osslsigncode (TOOL), SHA-256. The password comes
# from the environment (QV_SIGN_PASSWORD) and goes to the tool on its standard input.
# On any failure the program is removed: an unsigned file must not look like a finished build.
cmake_minimum_required(VERSION 3.25)
set(signed "${PROGRAM}.signed")
file(REMOVE "${signed}")
set(args sign -pkcs12 "${PKCS12}" -h sha256 -n "${DESCRIPTION}" -i "${URL}" -in "${PROGRAM}" -out "${signed}")
if(DEFINED ENV{QV_SIGN_PASSWORD})
  execute_process(COMMAND printenv QV_SIGN_PASSWORD COMMAND "${TOOL}" ${args} -readpass -
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
else()
  execute_process(COMMAND "${TOOL}" ${args} -pass ""
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
endif()
if(NOT result EQUAL 0 OR NOT EXISTS "${signed}")
  file(REMOVE "${PROGRAM}" "${signed}")
  message(FATAL_ERROR "Signing ${PROGRAM} failed (${result}):\n${output}")
endif()
file(RENAME "${signed}" "${PROGRAM}")
get_filename_component(name "${PROGRAM}" NAME)
message(STATUS "Signed ${name} (SHA-256)")
