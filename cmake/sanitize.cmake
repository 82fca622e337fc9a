# Sanitizer builds, in a build folder of their own:
#   -DVESK_SANITIZE=address,undefined   (scripts/test --sanitize)
#   -DVESK_SANITIZE=thread              (scripts/test --tsan)
# Every target of the tree is instrumented; a finding aborts the program.
set(VESK_SANITIZE "" CACHE STRING "Sanitizers to instrument with (address,undefined or thread); empty for none")
if(VESK_SANITIZE)
  set(vesk_sanitize_flags "-fsanitize=${VESK_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all")
  string(APPEND CMAKE_C_FLAGS " ${vesk_sanitize_flags}")
  string(APPEND CMAKE_CXX_FLAGS " ${vesk_sanitize_flags}")
  string(APPEND CMAKE_EXE_LINKER_FLAGS " -fsanitize=${VESK_SANITIZE}")
  # Fast enough to run the whole suite, still readable in a debugger.
  set(CMAKE_C_FLAGS_RELEASE "-O1")
  set(CMAKE_CXX_FLAGS_RELEASE "-O1")
endif()
