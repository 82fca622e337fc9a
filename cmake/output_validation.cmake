# Validation of the SARIF output with an external validator fetched from npm
# (test only; nothing of it is linked into vesk). The validator is installed
# once per user into the cache folder, for every build folder and checkout.
if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(vesk_npm_tools "$ENV{XDG_CACHE_HOME}/vesk-npm-tools")
else()
  set(vesk_npm_tools "$ENV{HOME}/.cache/vesk-npm-tools")
endif()
add_executable(sarif_sample ${CMAKE_SOURCE_DIR}/tests/output/sarif_sample.cpp)
target_link_libraries(sarif_sample PRIVATE vesk_core)
target_include_directories(sarif_sample PRIVATE ${CMAKE_SOURCE_DIR}/tests)

add_test(NAME output_sarif_validation
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/output/validate_sarif.sh
    $<TARGET_FILE:sarif_sample> ${vesk_npm_tools} ${CMAKE_BINARY_DIR}/sarif-validation)
set_tests_properties(output_sarif_validation PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 900)
