# `vesk mcp` checked by a real client: the official TypeScript SDK's stdio
# client, installed at test time into the build tree.

find_program(VESK_NODE node)
find_program(VESK_NPM npm)
if(VESK_NODE AND VESK_NPM)
  add_test(NAME mcp_sdk_client
    COMMAND ${CMAKE_COMMAND}
      -DNODE=${VESK_NODE} -DNPM=${VESK_NPM}
      -DPREFIX=${CMAKE_BINARY_DIR}/npm-tools
      -DSCRIPT=${CMAKE_SOURCE_DIR}/tests/mcp/client/sdk_client.mjs
      -DSERVER=$<TARGET_FILE:vesk>
      -DSERVER_ARG=mcp
      -DADDON=${CMAKE_SOURCE_DIR}/tests/mcp/fixtures/library_shelf
      -P ${CMAKE_SOURCE_DIR}/tests/mcp/client/run_sdk_client.cmake)
  set_tests_properties(mcp_sdk_client PROPERTIES TIMEOUT 300)
else()
  message(STATUS "node or npm not found: the MCP SDK client test is left out")
endif()
