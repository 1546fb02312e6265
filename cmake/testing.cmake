# qor_test(name SOURCES ... LIBS ... [WINDOWS_ONLY] [NATIVE_ONLY] [SERIAL])
# Builds one GoogleTest program. Natively it runs as it is; in the Windows tree it runs under
# Wine inside the prefix that the wine_prefix fixture makes fresh for every CTest run.
include(CTest)
if(WIN32)
  if(NOT TARGET gtest)
    set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/_googletest" EXCLUDE_FROM_ALL)
  endif()
  set(QOR_GTEST_LIBS gtest gmock gtest_main)
  set(QOR_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix" CACHE PATH "Wine prefix of the test run")
  # Wine's home folder during the run (made empty by prefix.sh): nothing reaches the user's.
  set(QOR_WINE_HOME "${QOR_WINEPREFIX}-home")
  add_test(NAME wine_prefix_up
    COMMAND "${CMAKE_SOURCE_DIR}/tests/wine/prefix.sh" up "${QOR_WINEPREFIX}")
  set_tests_properties(wine_prefix_up PROPERTIES FIXTURES_SETUP wine)
  add_test(NAME wine_prefix_down
    COMMAND "${CMAKE_SOURCE_DIR}/tests/wine/prefix.sh" down "${QOR_WINEPREFIX}")
  set_tests_properties(wine_prefix_down PROPERTIES FIXTURES_CLEANUP wine)
  # Last of all, once the server is down: Wine wrote nothing into its home folder.
  add_test(NAME wine_host_untouched
    COMMAND "${CMAKE_SOURCE_DIR}/tests/wine/host_untouched.sh" "${QOR_WINEPREFIX}")
  set_tests_properties(wine_host_untouched PROPERTIES FIXTURES_CLEANUP wine DEPENDS wine_prefix_down)
else()
  find_package(GTest REQUIRED)
  set(QOR_GTEST_LIBS GTest::gtest GTest::gmock GTest::gtest_main)
endif()

function(qor_wine_test_properties test)
  set_tests_properties(${test} PROPERTIES
    FIXTURES_REQUIRED wine
    ENVIRONMENT "WINEPREFIX=${QOR_WINEPREFIX};WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=;HOME=${QOR_WINE_HOME}")
endfunction()

# An end-to-end test: a Python unittest module in the calling folder, run under Wine against the
# real setup.exe (QOR_SETUP) with the message-box helper (QOR_ANSWER_BOX) and a scratch folder
# (QOR_WORK) in the build tree. Such tests change the prefix's user (registry, folders), so they
# run one at a time (RESOURCE_LOCK user_state). ENV adds variables, FIXTURES adds fixtures to
# the Wine prefix's, LABELS labels the test.
function(qor_e2e_test name)
  cmake_parse_arguments(T "" "MODULE;WORK;TIMEOUT" "ENV;FIXTURES;LABELS" ${ARGN})
  find_program(PYTHON3 python3 REQUIRED)
  add_test(NAME ${name}
    COMMAND "${PYTHON3}" -m unittest -v ${T_MODULE}
    WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}")
  qor_wine_test_properties(${name})
  set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT
    "QOR_SETUP=$<TARGET_FILE:setup>" "QOR_ANSWER_BOX=$<TARGET_FILE:answer_box>"
    "QOR_WORK=${CMAKE_CURRENT_BINARY_DIR}/${T_WORK}" ${T_ENV})
  set_tests_properties(${name} PROPERTIES RESOURCE_LOCK user_state TIMEOUT ${T_TIMEOUT})
  if(T_FIXTURES)
    # Appended: setting the property would drop the wine fixture set above.
    set_property(TEST ${name} APPEND PROPERTY FIXTURES_REQUIRED ${T_FIXTURES})
  endif()
  if(T_LABELS)
    set_property(TEST ${name} APPEND PROPERTY LABELS ${T_LABELS})
  endif()
endfunction()

function(qor_test name)
  cmake_parse_arguments(T "WINDOWS_ONLY;NATIVE_ONLY;SERIAL" "" "SOURCES;LIBS" ${ARGN})
  if((T_WINDOWS_ONLY AND NOT WIN32) OR (T_NATIVE_ONLY AND WIN32))
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} ${QOR_GTEST_LIBS})
  qor_warnings(${name})
  if(WIN32)
    add_test(NAME ${name}
      COMMAND "${CMAKE_SOURCE_DIR}/tests/wine/run.sh" "$<TARGET_FILE:${name}>" --gtest_brief=1)
    qor_wine_test_properties(${name})
  else()
    add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  endif()
  if(T_SERIAL)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK user_state)
  endif()
endfunction()

# The sources keep the checked-in clang-format style (native tree only: one check is enough).
if(NOT WIN32 AND NOT QOR_FUZZ)
  find_program(QOR_CLANG_FORMAT clang-format)
  if(QOR_CLANG_FORMAT)
    add_test(NAME clang_format
      COMMAND sh -c "git ls-files -z '*.cpp' '*.h' | xargs -0 '${QOR_CLANG_FORMAT}' --dry-run -Werror"
      WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}")
  endif()
endif()
