# The setup page (page/): esbuild builds its five files into build/.../page, and a generated
# source embeds them into the library qor_page_assets (header src/ui/page_assets.h).
# The fuzz tree has no use for it.
if(QOR_FUZZ)
  return()
endif()
find_program(QOR_NODE node REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(QOR_PAGE_SOURCE "${CMAKE_SOURCE_DIR}/page")
set(QOR_PAGE_BUILD "${CMAKE_BINARY_DIR}/page")
if(NOT EXISTS "${QOR_PAGE_SOURCE}/node_modules/esbuild")
  message(FATAL_ERROR "the page's npm packages are missing: run scripts/install-deps.sh")
endif()

# The order is the embedding's order: the document first.
set(QOR_PAGE_FILES setup.html setup.js setup.css fonts/onest.woff2 fonts/jetbrains-mono.woff2)
list(TRANSFORM QOR_PAGE_FILES PREPEND "${QOR_PAGE_BUILD}/" OUTPUT_VARIABLE QOR_PAGE_OUTPUTS)
file(GLOB_RECURSE QOR_PAGE_INPUTS CONFIGURE_DEPENDS "${QOR_PAGE_SOURCE}/src/*")
add_custom_command(
  OUTPUT ${QOR_PAGE_OUTPUTS}
  COMMAND "${QOR_NODE}" "${QOR_PAGE_SOURCE}/build.mjs" --outdir "${QOR_PAGE_BUILD}"
  DEPENDS ${QOR_PAGE_INPUTS} "${QOR_PAGE_SOURCE}/build.mjs" "${QOR_PAGE_SOURCE}/merge_fonts.py"
          "${QOR_PAGE_SOURCE}/package-lock.json"
  WORKING_DIRECTORY "${QOR_PAGE_SOURCE}"
  COMMENT "Building the setup page")

set(QOR_PAGE_EMBED "${CMAKE_BINARY_DIR}/generated/ui/page_assets_data.cpp")
add_custom_command(
  OUTPUT "${QOR_PAGE_EMBED}"
  COMMAND "${Python3_EXECUTABLE}" "${CMAKE_SOURCE_DIR}/cmake/embed_page_assets.py"
          "${QOR_PAGE_BUILD}" "${QOR_PAGE_EMBED}" ${QOR_PAGE_FILES}
  DEPENDS ${QOR_PAGE_OUTPUTS} "${CMAKE_SOURCE_DIR}/cmake/embed_page_assets.py"
  COMMENT "Embedding the setup page")

add_library(qor_page_assets STATIC "${QOR_PAGE_EMBED}")
target_include_directories(qor_page_assets PUBLIC "${CMAKE_SOURCE_DIR}/src")
qor_warnings(qor_page_assets)

# Natively only: it compares the embedded bytes with the built files by their host paths.
qor_test(page_assets_test NATIVE_ONLY SOURCES "${CMAKE_SOURCE_DIR}/src/ui/page_assets_test.cpp" LIBS qor_page_assets)
if(TARGET page_assets_test)
  target_compile_definitions(page_assets_test PRIVATE "QOR_PAGE_BUILD=\"${QOR_PAGE_BUILD}\"")
endif()

# The page in headless Chromium against a scripted bridge (page/tests), natively and in the test
# profile only: one run is enough. Screenshots of every screen land in page-screenshots.
if(NOT WIN32 AND QOR_PROFILE STREQUAL "test")
  foreach(suite rules transport screens flows)
    add_test(NAME page_${suite}
      COMMAND "${QOR_NODE}" --test --test-reporter=tap "tests/${suite}.test.mjs"
      WORKING_DIRECTORY "${QOR_PAGE_SOURCE}")
    set_tests_properties(page_${suite} PROPERTIES LABELS page TIMEOUT 900
      ENVIRONMENT "QOR_PAGE_BUILD=${QOR_PAGE_BUILD};QOR_PAGE_SCREENSHOTS=${CMAKE_BINARY_DIR}/page-screenshots")
  endforeach()
  add_test(NAME page_typecheck COMMAND "${QOR_NODE}" node_modules/typescript/bin/tsc --noEmit -p .
    WORKING_DIRECTORY "${QOR_PAGE_SOURCE}")
  set_tests_properties(page_typecheck PROPERTIES LABELS page)
endif()
