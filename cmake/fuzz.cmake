# libFuzzer targets (clang): -DVESK_FUZZ=ON, then `cmake --build DIR --target
# fuzz`. Each fuzz/NAME_fuzz.cpp becomes the program fuzz_NAME, with
# AddressSanitizer and UndefinedBehaviorSanitizer. Together with
# -DVESK_SANITIZE=address,undefined (scripts/fuzz and scripts/test use
# build-sanitize/ so) the sanitizer suite and the fuzz targets share one
# build: everything is compiled with coverage instrumentation
# (-fsanitize=fuzzer-no-link) and only the fuzz targets link libFuzzer.
option(VESK_FUZZ "Build the libFuzzer targets of fuzz/ (clang only)" OFF)
add_custom_target(fuzz)
if(VESK_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "VESK_FUZZ needs clang (CC=clang CXX=clang++)")
  endif()
  if(VESK_SANITIZE AND NOT VESK_SANITIZE MATCHES "address")
    message(FATAL_ERROR "VESK_FUZZ goes with VESK_SANITIZE=address,undefined, not ${VESK_SANITIZE}")
  endif()
  if(VESK_SANITIZE)
    # Line tables only: file and line in a crash's stack, at little cost.
    set(vesk_fuzz_flags "-fsanitize=fuzzer-no-link -gline-tables-only")
  else()
    set(vesk_fuzz_flags "-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g")
  endif()
  string(APPEND CMAKE_C_FLAGS " ${vesk_fuzz_flags}")
  string(APPEND CMAKE_CXX_FLAGS " ${vesk_fuzz_flags}")
  file(GLOB vesk_fuzz_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/*_fuzz.cpp)
  foreach(src ${vesk_fuzz_sources})
    get_filename_component(name ${src} NAME_WE)
    string(REGEX REPLACE "_fuzz$" "" name ${name})
    add_executable(fuzz_${name} EXCLUDE_FROM_ALL ${src})
    target_link_libraries(fuzz_${name} PRIVATE vesk_core)
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    add_dependencies(fuzz fuzz_${name})
  endforeach()
endif()
