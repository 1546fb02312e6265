# Product constants of the chosen build profile, written into product_config.h.
if(QOR_PROFILE STREQUAL "release")
  set(QOR_SITE_HOST "qor.verrin.studio")
  set(QOR_DOWNLOAD_LINK "https://qor-overlay.ru/QOR-Setup.exe")
  set(QOR_WEBVIEW2_LINK "go.microsoft.com/fwlink/p/?LinkId=2124703")
elseif(QOR_PROFILE STREQUAL "test")
  set(QOR_SITE_HOST "localhost")
  set(QOR_DOWNLOAD_LINK "https://localhost/QOR-Setup.exe")
  # A fixed local port: the one end-to-end test about a missing runtime serves the bootstrapper
  # there; every other run finds nothing listening and fails at once instead of going online.
  set(QOR_WEBVIEW2_LINK "localhost:47613/fwlink/p/?LinkId=2124703")
else()
  message(FATAL_ERROR "QOR_PROFILE must be release or test")
endif()
configure_file("${CMAKE_SOURCE_DIR}/src/common/product_config.h.in"
  "${CMAKE_BINARY_DIR}/generated/common/product_config.h" @ONLY)

# The product configuration, embedded verbatim: the setup reads the updater's public key from
# it. A release build takes the maker's file and has no default; the test profile embeds the
# test key, whose secret half is committed with the test fixtures.
set(_qor_test_config "${CMAKE_SOURCE_DIR}/tests/signatures/product-config.test.json")
if(QOR_PROFILE STREQUAL "release")
  if(NOT QOR_PRODUCT_CONFIG)
    message(FATAL_ERROR "A release build embeds the maker's product configuration: "
      "pass -DQOR_PRODUCT_CONFIG=<path to the product's configuration file>")
  endif()
  set(_qor_config "${QOR_PRODUCT_CONFIG}")
else()
  set(_qor_config "${_qor_test_config}")
endif()
if(NOT EXISTS "${_qor_config}" OR IS_DIRECTORY "${_qor_config}")
  message(FATAL_ERROR "The product configuration ${_qor_config} is not a file")
endif()
file(READ "${_qor_config}" _qor_config_text)
string(JSON _qor_pubkey_type ERROR_VARIABLE _qor_json_error TYPE "${_qor_config_text}" plugins updater pubkey)
if(_qor_json_error OR NOT _qor_pubkey_type STREQUAL "STRING")
  message(FATAL_ERROR "The product configuration ${_qor_config} has no string at /plugins/updater/pubkey")
endif()
if(QOR_PROFILE STREQUAL "release")
  string(JSON _qor_pubkey GET "${_qor_config_text}" plugins updater pubkey)
  file(READ "${_qor_test_config}" _qor_test_config_text)
  string(JSON _qor_test_pubkey GET "${_qor_test_config_text}" plugins updater pubkey)
  if(_qor_pubkey STREQUAL _qor_test_pubkey)
    message(FATAL_ERROR "${_qor_config} holds the test updater key, whose secret half is public: "
      "a release build takes the maker's key")
  endif()
endif()
file(READ "${_qor_config}" _qor_config_hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," QOR_PRODUCT_CONFIG_BYTES "${_qor_config_hex}")
configure_file("${CMAKE_SOURCE_DIR}/src/fetch/product_configuration_data.h.in"
  "${CMAKE_BINARY_DIR}/generated/fetch/product_configuration_data.h" @ONLY)
set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${_qor_config}")
