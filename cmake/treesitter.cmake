# The tree-sitter runtime and the JavaScript grammar, compiled from the C
# sources that scripts/setup installs from the npm registry (package-lock.json
# pins the versions; nothing of them is kept in this repository).
set(VESK_TS_RUNTIME ${CMAKE_SOURCE_DIR}/node_modules/tree-sitter/vendor/tree-sitter/lib)
set(VESK_TS_JAVASCRIPT ${CMAKE_SOURCE_DIR}/node_modules/tree-sitter-javascript/src)

foreach(required ${VESK_TS_RUNTIME}/src/lib.c ${VESK_TS_RUNTIME}/include/tree_sitter/api.h
                 ${VESK_TS_JAVASCRIPT}/parser.c ${VESK_TS_JAVASCRIPT}/scanner.c)
  if(NOT EXISTS ${required})
    message(FATAL_ERROR "Missing ${required}: run scripts/setup (npm ci --ignore-scripts) first.")
  endif()
endforeach()

# The runtime's own single translation unit.
add_library(vesk_ts_runtime STATIC ${VESK_TS_RUNTIME}/src/lib.c)
target_include_directories(vesk_ts_runtime SYSTEM PUBLIC ${VESK_TS_RUNTIME}/include)
target_include_directories(vesk_ts_runtime PRIVATE ${VESK_TS_RUNTIME}/src)
target_compile_definitions(vesk_ts_runtime PRIVATE _POSIX_C_SOURCE=200112L _DEFAULT_SOURCE)

add_library(vesk_ts_javascript STATIC ${VESK_TS_JAVASCRIPT}/parser.c ${VESK_TS_JAVASCRIPT}/scanner.c)
target_include_directories(vesk_ts_javascript PRIVATE ${VESK_TS_JAVASCRIPT})

foreach(lib vesk_ts_runtime vesk_ts_javascript)
  set_target_properties(${lib} PROPERTIES C_STANDARD 11 C_STANDARD_REQUIRED ON POSITION_INDEPENDENT_CODE ON)
  # Third-party code: its warnings are not ours to fix.
  target_compile_options(${lib} PRIVATE -w)
endforeach()

target_link_libraries(vesk_core PUBLIC vesk_ts_javascript vesk_ts_runtime)
