# Differential test of the XML parser against xmllint (libxml2-utils), when
# xmllint is installed. The folders searched for XML files can be changed
# with VESK_XML_CORPUS.
find_program(VESK_XMLLINT xmllint)
set(VESK_XML_CORPUS "/usr/share" CACHE STRING "Folders (;-separated) whose XML files the differential test reads")
add_executable(xml_differential ${CMAKE_SOURCE_DIR}/tests/xmlparse/differential/xml_differential.cpp)
target_link_libraries(xml_differential PRIVATE vesk_core)
if(VESK_XMLLINT)
  add_test(NAME xml_differential
           COMMAND xml_differential --xmllint ${VESK_XMLLINT} --work ${CMAKE_BINARY_DIR}/xml_differential_work
                   ${VESK_XML_CORPUS})
  set_tests_properties(xml_differential PROPERTIES TIMEOUT 300)
endif()
