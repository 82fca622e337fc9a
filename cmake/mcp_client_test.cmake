# The MCP server checked by a real client: the official TypeScript SDK's
# stdio client, installed at test time into the build tree.
add_executable(vesk_mcp_stdio EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/tests/mcp/client/mcp_stdio_main.cpp)
target_link_libraries(vesk_mcp_stdio PRIVATE vesk_core)

find_program(VESK_NODE node)
find_program(VESK_NPM npm)
if(VESK_NODE AND VESK_NPM)
  # Built with the test programs so that `ctest` finds it.
  add_custom_target(vesk_mcp_stdio_all ALL DEPENDS vesk_mcp_stdio)
  add_test(NAME mcp_sdk_client
    COMMAND ${CMAKE_COMMAND}
      -DNODE=${VESK_NODE} -DNPM=${VESK_NPM}
      -DPREFIX=${CMAKE_BINARY_DIR}/npm-tools
      -DSCRIPT=${CMAKE_SOURCE_DIR}/tests/mcp/client/sdk_client.mjs
      -DSERVER=$<TARGET_FILE:vesk_mcp_stdio>
      -DADDON=${CMAKE_SOURCE_DIR}/tests/mcp/fixtures/library_shelf
      -P ${CMAKE_SOURCE_DIR}/tests/mcp/client/run_sdk_client.cmake)
  set_tests_properties(mcp_sdk_client PROPERTIES TIMEOUT 300)
else()
  message(STATUS "node or npm not found: the MCP SDK client test is left out")
endif()

# The MCP tools and the hook call the lint driver once it is part of the
# sources. A compile definition (not a header test) so that its arrival
# rebuilds the files that depend on it.
if(EXISTS ${CMAKE_SOURCE_DIR}/src/linter/lint.hpp)
  set_source_files_properties(${CMAKE_SOURCE_DIR}/src/mcp/lint_service.cpp
    ${CMAKE_SOURCE_DIR}/tests/mcp/driver_test.cpp PROPERTIES COMPILE_DEFINITIONS VESK_LINT_DRIVER)
endif()
