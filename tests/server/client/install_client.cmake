# Installs the LSP client package into the build folder for the client test.
# When the npm registry cannot be reached, writes the marker file
# `registry-unreachable` instead so that the client test skips; any other
# failure fails.
file(REMOVE ${PREFIX}/registry-unreachable)
if(EXISTS ${PREFIX}/node_modules/vscode-languageserver-protocol/package.json)
  return()
endif()
if(NOT NPM)
  message(FATAL_ERROR "npm is not installed")
endif()
file(MAKE_DIRECTORY ${PREFIX})
execute_process(
  COMMAND ${NPM} install --no-save --no-audit --no-fund --ignore-scripts --loglevel=error --prefix ${PREFIX} ${PACKAGE}
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(result EQUAL 0)
  return()
endif()
execute_process(COMMAND ${NPM} ping RESULT_VARIABLE ping OUTPUT_QUIET ERROR_QUIET TIMEOUT 60)
if(NOT ping EQUAL 0)
  file(WRITE ${PREFIX}/registry-unreachable "npm install failed and the registry did not answer a ping:\n${err}\n")
  message(STATUS "npm registry unreachable; the LSP client test will skip")
  return()
endif()
message(FATAL_ERROR "npm install ${PACKAGE} failed:\n${out}\n${err}")
