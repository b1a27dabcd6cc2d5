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

# qv_add_test(NAME SOURCES... LIBS... [LAUNCHER cmd...] [PROPERTIES prop value...]): one
# GoogleTest program. Natively each case is a ctest entry, found when ctest runs; cross-built
# programs are one entry each, run by the emulator. LAUNCHER runs before the program (and before
# the emulator): a fixture's script that hands the program its servers or display. PROPERTIES
# go onto every entry.
function(qv_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LAUNCHER;PROPERTIES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} qv_defaults GTest::gtest_main GTest::gmock)
  if(WIN32)
    target_link_options(${name} PRIVATE -mconsole)
  endif()
  if(T_LAUNCHER)
    if(CMAKE_CROSSCOMPILING)
      set_target_properties(${name} PROPERTIES
        CROSSCOMPILING_EMULATOR "${T_LAUNCHER};${CMAKE_CROSSCOMPILING_EMULATOR}")
    elseif(CMAKE_VERSION VERSION_GREATER_EQUAL 3.29)
      set_target_properties(${name} PROPERTIES TEST_LAUNCHER "${T_LAUNCHER}")
    elseif(CMAKE_VERSION VERSION_LESS 3.28)
      # Before 3.28 add_test and gtest_discover_tests honour the emulator natively too.
      set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${T_LAUNCHER}")
    else()
      message(FATAL_ERROR "CMake 3.28 runs no test launcher for native programs; use 3.29 or later")
    endif()
  endif()
  if(CMAKE_CROSSCOMPILING)
    # Under wine each process start costs seconds: one ctest entry per program.
    add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "QV_SOURCE_DIR=${PROJECT_SOURCE_DIR}" ${T_PROPERTIES})
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 NO_PRETTY_VALUES
      PROPERTIES ENVIRONMENT "QV_SOURCE_DIR=${PROJECT_SOURCE_DIR}" ${T_PROPERTIES})
  endif()
endfunction()
