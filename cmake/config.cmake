# Product constants of the chosen build profile, written into product_config.h.
if(QOR_PROFILE STREQUAL "release")
  set(QOR_SITE_HOST "qor.verrin.studio")
  set(QOR_DOWNLOAD_LINK "https://qor-overlay.ru/QOR-Setup.exe")
elseif(QOR_PROFILE STREQUAL "test")
  set(QOR_SITE_HOST "localhost")
  set(QOR_DOWNLOAD_LINK "https://localhost/QOR-Setup.exe")
else()
  message(FATAL_ERROR "QOR_PROFILE must be release or test")
endif()
set(QOR_WEBVIEW2_LINK "go.microsoft.com/fwlink/p/?LinkId=2124703")
configure_file("${CMAKE_SOURCE_DIR}/src/common/product_config.h.in"
  "${CMAKE_BINARY_DIR}/generated/common/product_config.h" @ONLY)
