# Test-only program that prints a module's index and addons-index answers
# as JSON; the index tests run it on their fixture trees.
add_executable(index_dump ${CMAKE_SOURCE_DIR}/tests/index/index_dump.cpp)
target_link_libraries(index_dump PRIVATE vesk_core)
# The test program of tests/index is defined after this file is read.
function(vesk_index_dump_dependency)
  if(TARGET test_index)
    vesk_test_runs(test_index index_dump)
  endif()
endfunction()
cmake_language(DEFER CALL vesk_index_dump_dependency)

