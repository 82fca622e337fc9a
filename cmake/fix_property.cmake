# The fix property test over the real framework tree: not part of the quick
# suite (it takes minutes). `cmake --build build --target fix_property_framework`
# unpacks the tree into the build folder once and runs every fix over it in
# memory (nothing is written to the tree).
set(VESK_CORPUS_DIR "${CMAKE_SOURCE_DIR}/../shared/corpus" CACHE PATH "Folder of the framework tree archive and its unpack script")
add_custom_target(fix_property_framework
  COMMAND ${VESK_CORPUS_DIR}/unpack ${CMAKE_BINARY_DIR}/corpus
  COMMAND ${CMAKE_COMMAND} -E env VESK_FIX_PROPERTY_TREE=${CMAKE_BINARY_DIR}/corpus/odoo-17.0/odoo/addons
          $<TARGET_FILE:test_fix_property> --gtest_filter=FixProperty.GivenTree
  USES_TERMINAL)
function(vesk_fix_property_dependency)
  if(TARGET test_fix_property)
    add_dependencies(fix_property_framework test_fix_property)
  endif()
endfunction()
cmake_language(DEFER CALL vesk_fix_property_dependency)
