# Unicode tables of the Python tokenizer (identifier characters and the
# character names of "\N{...}" escapes), generated from the build machine's
# Python. Without Python an empty table is compiled instead.
find_package(Python3 COMPONENTS Interpreter QUIET)
set(VESK_PY_UNICODE_CPP ${CMAKE_BINARY_DIR}/generated/python_unicode_tables.cpp)
if(Python3_Interpreter_FOUND)
  add_custom_command(
    OUTPUT ${VESK_PY_UNICODE_CPP}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/gen_python_unicode.py ${VESK_PY_UNICODE_CPP}
    DEPENDS ${CMAKE_SOURCE_DIR}/cmake/gen_python_unicode.py
    COMMENT "Generating Python Unicode tables"
    VERBATIM)
else()
  message(WARNING "python3 not found: \\N{...} escapes will not resolve and non-ASCII identifiers are not checked")
  file(WRITE ${VESK_PY_UNICODE_CPP} [=[
#include <cstdint>
#include <cstddef>
namespace vesk::py::tables {
extern const std::uint32_t xid_start[] = {0x80, 0x10FFFF};
extern const std::size_t xid_start_count = 1;
extern const std::uint32_t xid_continue[] = {0x80, 0x10FFFF};
extern const std::size_t xid_continue_count = 1;
extern const char name_blob[] = "";
extern const std::uint32_t name_codes[] = {0};
extern const std::size_t name_count = 0;
struct HexFamily { const char* prefix; std::uint32_t lo, hi; };
extern const HexFamily hex_families[] = {{"", 1, 0}};
extern const std::size_t hex_family_count = 0;
extern const std::uint32_t nfkc_codes[] = {0};
extern const std::uint32_t nfkc_offsets[] = {0, 0};
extern const char nfkc_blob[] = "";
extern const std::size_t nfkc_count = 0;
extern const std::uint32_t comp_pairs[] = {0, 0, 0};
extern const std::size_t comp_pair_count = 0;
extern const bool have_tables = false;
}
]=])
endif()
target_sources(vesk_core PRIVATE ${VESK_PY_UNICODE_CPP})
