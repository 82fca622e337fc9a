# Windows builds (scripts/build-windows cross-builds with MinGW-w64): every
# program is linked statically, so that nothing but the .exe is shipped, and
# gets a stack reserve of 64 MiB. Threads created without a size of their own
# (the main thread, std::thread) take the program's reserve; the lint pool
# asks for the same size itself. The default of 1 MiB is far below Linux's
# 8 MiB, and the parsers recurse.
if(WIN32)
  set(VESK_WINDOWS_STACK 67108864)
  # A stand-in vesk.exe for the launcher's tests.
  add_executable(zindle_stub EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/tests/launcher/stub/echo_args.cpp)
  function(vesk_windows_link_options)
    if(TARGET test_launcher)
      vesk_test_runs(test_launcher zindle_stub)
      vesk_test_path(test_launcher ZINDLE_STUB_BIN $<TARGET_FILE:zindle_stub>)
    endif()
    get_directory_property(targets DIRECTORY ${CMAKE_SOURCE_DIR} BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      get_target_property(type ${target} TYPE)
      if(type STREQUAL "EXECUTABLE")
        target_link_options(${target} PRIVATE -static -Wl,--stack,${VESK_WINDOWS_STACK})
      endif()
    endforeach()
  endfunction()
  cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL vesk_windows_link_options)
  # Windows headers: no min/max macros, and the wide (UTF-16) entry points.
  target_compile_definitions(vesk_core PUBLIC NOMINMAX UNICODE _UNICODE)
endif()
