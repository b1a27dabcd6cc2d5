# QV_MANIFEST_URL and QV_MANIFEST_KEYS checked at configure time, and the keys read into
# QV_MANIFEST_KEY_LITERALS for the build configuration: a wrong key fails the build, not the
# users' installs.
include(${CMAKE_CURRENT_LIST_DIR}/embed.cmake)

# qv_manifest_key_literals(VAR FILE...): the PEM files as C++ literals, each followed by a
# comma; each must be one ECDSA P-256 public key.
function(qv_manifest_key_literals var)
  find_program(QV_OPENSSL openssl)
  set(literals "")
  foreach(file IN LISTS ARGN)
    get_filename_component(file "${file}" ABSOLUTE)
    if(NOT EXISTS "${file}")
      message(FATAL_ERROR "manifest key ${file} does not exist")
    endif()
    file(READ "${file}" pem)
    string(REGEX MATCHALL "-----BEGIN PUBLIC KEY-----" begins "${pem}")
    list(LENGTH begins count)
    if(NOT count EQUAL 1)
      message(FATAL_ERROR "manifest key ${file} must hold one public key in PEM form (openssl ec -pubout)")
    endif()
    if(QV_OPENSSL)
      execute_process(COMMAND ${QV_OPENSSL} pkey -pubin -in "${file}" -noout -text
                      OUTPUT_VARIABLE text ERROR_QUIET RESULT_VARIABLE failed)
      if(failed OR NOT text MATCHES "prime256v1|P-256")
        message(FATAL_ERROR "manifest key ${file} is not an ECDSA P-256 public key")
      endif()
    endif()
    qv_file_literal(literal "${file}")
    string(APPEND literals "${literal}, ")
  endforeach()
  set(${var} "${literals}" PARENT_SCOPE)
endfunction()

if(QV_MANIFEST_URL)
  if(NOT QV_MANIFEST_URL MATCHES "^[Hh][Tt][Tt][Pp][Ss]?://[^/ ]")
    message(FATAL_ERROR "QV_MANIFEST_URL must be an http or https address")
  endif()
  if(NOT QV_MANIFEST_KEYS)
    message(FATAL_ERROR "QV_MANIFEST_URL needs QV_MANIFEST_KEYS: the public keys that sign the manifest")
  endif()
endif()
qv_manifest_key_literals(QV_MANIFEST_KEY_LITERALS ${QV_MANIFEST_KEYS})
