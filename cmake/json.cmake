# Debian's header-only nlohmann-json for both trees. The mingw tree must not see /usr/include
# (glibc's headers live there), so it gets a folder that holds only the nlohmann headers.
if(NOT EXISTS /usr/include/nlohmann/json.hpp)
  message(FATAL_ERROR "nlohmann-json missing: run scripts/install-deps.sh")
endif()
set(QOR_JSON_INCLUDE "${CMAKE_BINARY_DIR}/_deps/nlohmann-include")
file(MAKE_DIRECTORY "${QOR_JSON_INCLUDE}")
file(CREATE_LINK /usr/include/nlohmann "${QOR_JSON_INCLUDE}/nlohmann" SYMBOLIC)
add_library(nlohmann_json INTERFACE)
target_include_directories(nlohmann_json SYSTEM INTERFACE "${QOR_JSON_INCLUDE}")
