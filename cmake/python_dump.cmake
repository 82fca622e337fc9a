# Test-only dump program of the Python parser and its comparison with
# CPython's ast over a sample of the standard library.
add_executable(pydump EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/tests/python/pydump.cpp)
target_link_libraries(pydump PRIVATE vesk_core)
find_package(Python3 COMPONENTS Interpreter QUIET)
if(Python3_Interpreter_FOUND)
  # Built with the tests; the sample keeps the check within seconds.
  add_custom_target(pydump_for_tests ALL DEPENDS pydump)
  add_test(NAME python_cpython_compare
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/python/cpython_compare.py
            --pydump $<TARGET_FILE:pydump> --sample 300)
  # Every file of the standard library: `cmake --build build --target python_compare_all`.
  add_custom_target(python_compare_all
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/python/cpython_compare.py
            --pydump $<TARGET_FILE:pydump> --sample 0
    DEPENDS pydump USES_TERMINAL)
endif()
