# Test-only pieces of the language server: a server program on standard
# input and output for the transcript tests, and a real LSP client (the npm
# package vscode-languageserver-protocol, installed into the build folder at
# test time) that drives it.
add_executable(vesk_lsp_server EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/tests/server/tools/lsp_server_main.cpp)
target_link_libraries(vesk_lsp_server PRIVATE vesk_core)
target_include_directories(vesk_lsp_server PRIVATE ${CMAKE_SOURCE_DIR}/tests)

# A folder of its own: an install into a prefix drops the packages that
# another install put there.
set(VESK_LSP_NPM_PREFIX ${CMAKE_BINARY_DIR}/npm-tools/lsp-client)
set(VESK_LSP_PROTOCOL_PACKAGE vscode-languageserver-protocol@3.17.5)

# The test targets exist only once the top-level file has defined them.
function(vesk_lsp_wire_tests)
  if(NOT TARGET test_server)
    return()
  endif()
  vesk_test_runs(test_server vesk_lsp_server)
  vesk_test_path(test_server VESK_LSP_SERVER_BIN $<TARGET_FILE:vesk_lsp_server>)

  find_program(VESK_NODE node)
  find_program(VESK_NPM npm)
  add_test(NAME server_npm_tools
    COMMAND ${CMAKE_COMMAND} -DNPM=${VESK_NPM} -DPREFIX=${VESK_LSP_NPM_PREFIX}
            -DPACKAGE=${VESK_LSP_PROTOCOL_PACKAGE}
            -P ${CMAKE_SOURCE_DIR}/tests/server/client/install_client.cmake)
  set_tests_properties(server_npm_tools PROPERTIES FIXTURES_SETUP lsp_npm_tools TIMEOUT 300)

  add_test(NAME server_lsp_client
    COMMAND ${VESK_NODE} ${CMAKE_SOURCE_DIR}/tests/server/client/lsp_client.js
            ${VESK_LSP_NPM_PREFIX} ${CMAKE_SOURCE_DIR}/tests/server/fixtures/demo_addon/models/broken.py
            E0001 $<TARGET_FILE:vesk> server)
  set_tests_properties(server_lsp_client PROPERTIES
    FIXTURES_REQUIRED lsp_npm_tools SKIP_RETURN_CODE 77 TIMEOUT 120)
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL vesk_lsp_wire_tests)
