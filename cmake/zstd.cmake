# zstd 1.5.7 from the sources that scripts/fetch-zstd.sh verified and unpacked.
set(QOR_ZSTD_DIR "${CMAKE_SOURCE_DIR}/build/_deps/zstd-napi/package/deps/zstd/lib"
    CACHE PATH "zstd's lib folder")
if(NOT EXISTS "${QOR_ZSTD_DIR}/zstd.h")
  message(FATAL_ERROR "zstd sources missing: run scripts/fetch-zstd.sh")
endif()
file(GLOB QOR_ZSTD_SOURCES
  "${QOR_ZSTD_DIR}/common/*.c" "${QOR_ZSTD_DIR}/decompress/*.c" "${QOR_ZSTD_DIR}/compress/*.c")
add_library(zstd STATIC ${QOR_ZSTD_SOURCES})
target_include_directories(zstd SYSTEM PUBLIC "${QOR_ZSTD_DIR}")
find_package(Threads REQUIRED)
# Multi-threaded compression serves the pack tool; decompression is single-threaded anyway.
target_compile_definitions(zstd PRIVATE ZSTD_MULTITHREAD XXH_NAMESPACE=ZSTD_)
target_link_libraries(zstd PUBLIC Threads::Threads)
if(WIN32)
  # The assembly Huffman decoder is written for ELF targets only.
  target_compile_definitions(zstd PRIVATE ZSTD_DISABLE_ASM)
else()
  enable_language(ASM)
  target_sources(zstd PRIVATE "${QOR_ZSTD_DIR}/decompress/huf_decompress_amd64.S")
endif()
set_target_properties(zstd PROPERTIES POSITION_INDEPENDENT_CODE ON)
# zstd's own build compiles with -O3; its decoder loops are tuned for it.
target_compile_options(zstd PRIVATE $<$<NOT:$<CONFIG:Debug>>:-O3>)
