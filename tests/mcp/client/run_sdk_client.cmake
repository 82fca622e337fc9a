# Runs sdk_client.mjs against the MCP server. The SDK is installed on first
# use into a folder of the build tree; the test is skipped only when the npm
# registry cannot be reached.
foreach(var NPM NODE PREFIX SCRIPT SERVER ADDON)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "run_sdk_client.cmake: ${var} is not set")
  endif()
endforeach()

set(sdk ${PREFIX}/node_modules/@modelcontextprotocol/sdk/package.json)
if(NOT EXISTS ${sdk})
  file(MAKE_DIRECTORY ${PREFIX})
  execute_process(
    COMMAND ${NPM} install --no-save --no-audit --no-fund --loglevel=error --prefix ${PREFIX}
            @modelcontextprotocol/sdk@1
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT EXISTS ${sdk})
    execute_process(COMMAND ${NPM} ping --loglevel=error RESULT_VARIABLE ping_rc OUTPUT_QUIET ERROR_QUIET)
    if(NOT ping_rc EQUAL 0)
      message("SKIP: the npm registry is unreachable; the MCP SDK client test did not run")
      return()
    endif()
    message(FATAL_ERROR "npm install @modelcontextprotocol/sdk failed (${rc}):\n${out}\n${err}")
  endif()
endif()

# ES modules resolve packages from the script's own folder.
configure_file(${SCRIPT} ${PREFIX}/sdk_client.mjs COPYONLY)
execute_process(
  COMMAND ${NODE} ${PREFIX}/sdk_client.mjs ${SERVER} ${SERVER_ARG} -- ${ADDON}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 120)
message("${out}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "MCP SDK client failed (${rc}):\n${err}")
endif()
