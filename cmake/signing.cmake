# Optional Authenticode signing of Windows programs right after they are linked.
#   QV_SIGN_PKCS12   the certificate and key (PKCS#12 file); empty: nothing is signed
#   QV_SIGN_PASSWORD its password, read from the environment when the program is linked: never
#                    a cache entry, never on a command line that a log or build.ninja keeps
set(QV_SIGN_PKCS12 "" CACHE FILEPATH "PKCS#12 file to sign the Windows program with (password: environment variable QV_SIGN_PASSWORD)")
if(DEFINED CACHE{QV_SIGN_PASSWORD} OR DEFINED QV_SIGN_PASSWORD)
  # It would sit in CMakeCache.txt in plain text.
  unset(QV_SIGN_PASSWORD CACHE)
  message(FATAL_ERROR "QV_SIGN_PASSWORD is read from the environment only; give it there, not to CMake")
endif()

if(QV_SIGN_PKCS12)
  if(NOT EXISTS "${QV_SIGN_PKCS12}")
    message(FATAL_ERROR "QV_SIGN_PKCS12: no such file: ${QV_SIGN_PKCS12}")
  endif()
  find_program(QV_OSSLSIGNCODE osslsigncode REQUIRED)
  message(STATUS "Code signing: on, with ${QV_SIGN_PKCS12}")
else()
  message(STATUS "Code signing: off (no QV_SIGN_PKCS12), the program is not signed")
endif()

# qv_sign_after_link(TARGET DESCRIPTION URL): signs the target's file with SHA-256 after each
# link; does nothing without a certificate. DESCRIPTION and URL are what Windows shows of the
# signed program.
function(qv_sign_after_link target description url)
  if(NOT QV_SIGN_PKCS12)
    return()
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${target}> -DPKCS12=${QV_SIGN_PKCS12}
            -DTOOL=${QV_OSSLSIGNCODE} -DDESCRIPTION=${description} -DURL=${url}
            -P ${PROJECT_SOURCE_DIR}/cmake/sign_program.cmake
    VERBATIM)
endfunction()
