# nlohmann/json, header-only, from Debian's nlohmann-json3-dev. The cross builds must not see
# /usr/include as a whole (Linux headers), so they get a folder holding only its headers.
if(NOT TARGET qv_json)
  add_library(qv_json INTERFACE)
  if(CMAKE_CROSSCOMPILING)
    find_path(QV_NLOHMANN_JSON_DIR nlohmann/json.hpp PATHS /usr/include
              NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
    if(NOT QV_NLOHMANN_JSON_DIR)
      message(FATAL_ERROR "nlohmann/json.hpp not found: install nlohmann-json3-dev")
    endif()
    set(_qv_json_include ${CMAKE_BINARY_DIR}/third_party/nlohmann_json/include)
    file(MAKE_DIRECTORY ${_qv_json_include})
    file(CREATE_LINK ${QV_NLOHMANN_JSON_DIR}/nlohmann ${_qv_json_include}/nlohmann SYMBOLIC)
    target_include_directories(qv_json SYSTEM INTERFACE ${_qv_json_include})
  else()
    find_package(nlohmann_json 3.10 REQUIRED)
    target_link_libraries(qv_json INTERFACE nlohmann_json::nlohmann_json)
  endif()
endif()
