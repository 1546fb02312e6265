# qor_fuzz_target(name SOURCES ... LIBS ... [SECONDS n]): a libFuzzer target (clang) that CTest
# runs for a bounded time, starting from the seed folder fuzz/corpus/<name> when it exists.
# Only the fuzz tree (build/fuzz, QOR_FUZZ=ON, clang) builds them.
if(QOR_FUZZ)
  # Coverage for every library, not only the target's own file: otherwise libFuzzer sees no
  # edge inside the parsers it drives and mutates blind.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
function(qor_fuzz_target name)
  if(NOT QOR_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "SECONDS" "SOURCES;LIBS" ${ARGN})
  if(NOT F_SECONDS)
    set(F_SECONDS 60)
  endif()
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set(work "${CMAKE_BINARY_DIR}/fuzz-work/${name}")
  set(seeds "${CMAKE_SOURCE_DIR}/fuzz/corpus/${name}")
  add_test(NAME ${name}
    COMMAND "${CMAKE_SOURCE_DIR}/fuzz/run.sh" "$<TARGET_FILE:${name}>" "${work}" "${seeds}" ${F_SECONDS})
endfunction()
