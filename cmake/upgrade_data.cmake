# The upgrade check's embedded data: the rename tables of 15.0 to 19.0
# (data/renames/<major>.0.tsv) and the framework's own module names of
# Odoo 14 to 20 (data/framework-modules/<major>.txt), written into one
# generated C++ source. A missing file gives an empty, absent entry.
set(VESK_UPGRADE_DATA_CPP ${CMAKE_BINARY_DIR}/generated/upgrade_data.cpp)

function(vesk_upgrade_data_entry file out_text out_present)
  set(path ${CMAKE_SOURCE_DIR}/data/${file})
  if(EXISTS ${path})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${path})
    file(READ ${path} text)
    set(${out_text} "std::string_view(R\"vesk_data(${text})vesk_data\")" PARENT_SCOPE)
    set(${out_present} "true" PARENT_SCOPE)
  else()
    set(${out_text} "std::string_view()" PARENT_SCOPE)
    set(${out_present} "false" PARENT_SCOPE)
  endif()
endfunction()

set(renames "")
foreach(major RANGE 15 19)
  vesk_upgrade_data_entry(renames/${major}.0.tsv text present)
  string(APPEND renames "    {${text}, ${present}},\n")
endforeach()
set(modules "")
foreach(major RANGE 14 20)
  vesk_upgrade_data_entry(framework-modules/${major}.txt text present)
  string(APPEND modules "    {${text}, ${present}},\n")
endforeach()

set(content "// Generated from data/renames and data/framework-modules; do not edit.
#include \"rules/upgrade/embedded_data.hpp\"

namespace vesk::upgrade_data {
const EmbeddedText RENAME_TEXTS[RENAME_TEXT_COUNT] = {
${renames}};
const EmbeddedText FRAMEWORK_MODULE_TEXTS[FRAMEWORK_MODULE_TEXT_COUNT] = {
${modules}};
}  // namespace vesk::upgrade_data
")
if(EXISTS ${VESK_UPGRADE_DATA_CPP})
  file(READ ${VESK_UPGRADE_DATA_CPP} old)
else()
  set(old "")
endif()
if(NOT old STREQUAL content)
  file(WRITE ${VESK_UPGRADE_DATA_CPP} "${content}")
endif()
target_sources(vesk_core PRIVATE ${VESK_UPGRADE_DATA_CPP})
