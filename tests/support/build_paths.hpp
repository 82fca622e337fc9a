// Paths of the build, given to every test program (see vesk_test_path in
// CMakeLists.txt): VESK_SOURCE_DIR, VESK_TEST_DIR, VESK_BIN and the others
// name these arrays.
#pragma once

extern const char vesk_path_VESK_SOURCE_DIR[];
extern const char vesk_path_VESK_TEST_DIR[];
extern const char vesk_path_VESK_BIN[];
extern const char vesk_path_ZINDLE_BIN[];
extern const char vesk_path_VESK_LSP_SERVER_BIN[];
extern const char vesk_path_ZINDLE_STUB_BIN[];
