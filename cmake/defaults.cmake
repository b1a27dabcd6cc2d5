# Flags for the project's own targets: strict warnings, sanitizers in the native debug build.
add_library(qv_defaults INTERFACE)
target_compile_options(qv_defaults INTERFACE
  -Wall -Wextra -Wpedantic -Werror -Wno-missing-field-initializers)
target_include_directories(qv_defaults INTERFACE ${PROJECT_SOURCE_DIR}/src ${CMAKE_BINARY_DIR}/generated)
if(WIN32)
  # Unicode Win32 APIs; Windows 7 is the oldest target API level we name.
  target_compile_definitions(qv_defaults INTERFACE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
  # GUI programs add -municode to their own link for wWinMain; test programs keep main().
else()
  find_package(Threads REQUIRED)
  target_link_libraries(qv_defaults INTERFACE Threads::Threads)
  target_compile_definitions(qv_defaults INTERFACE _FILE_OFFSET_BITS=64)
endif()
if(QV_SANITIZE)
  target_compile_options(qv_defaults INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(qv_defaults INTERFACE -fsanitize=address,undefined)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/version_resource.cmake)

# qv_add_test(NAME SOURCES... LIBS ...): one GoogleTest program. Natively each case is a ctest
# entry, found when ctest runs; cross-built programs are one entry each, run by the emulator.
function(qv_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} qv_defaults GTest::gtest_main GTest::gmock)
  if(WIN32)
    target_link_options(${name} PRIVATE -mconsole)
  endif()
  if(CMAKE_CROSSCOMPILING)
    # Under wine each process start costs seconds: one ctest entry per program.
    add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "QV_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 NO_PRETTY_VALUES
      PROPERTIES ENVIRONMENT "QV_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  endif()
endfunction()
