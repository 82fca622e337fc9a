# The Linux programs allocate through mimalloc (Debian's libmimalloc-dev):
# the lint run allocates from every core at once, and glibc's malloc spends
# about a fifth of the run's CPU there. Linking the shared library before
# libc replaces malloc and operator new for the whole process, TBB's threads
# included. Sanitizer and fuzz builds keep the system allocator, which the
# sanitizers replace with their own; Windows builds are static and keep the
# C runtime's.
set(VESK_ALLOCATOR "auto" CACHE STRING "Allocator of the Linux programs: auto (mimalloc when found), mimalloc or system")
set_property(CACHE VESK_ALLOCATOR PROPERTY STRINGS auto mimalloc system)
set(vesk_use_mimalloc OFF)
if(NOT WIN32 AND NOT VESK_SANITIZE AND NOT VESK_FUZZ AND NOT VESK_ALLOCATOR STREQUAL "system")
  if(VESK_ALLOCATOR STREQUAL "mimalloc")
    find_package(mimalloc REQUIRED)
  else()
    find_package(mimalloc QUIET)
  endif()
  if(TARGET mimalloc)
    set(vesk_use_mimalloc ON)
  else()
    message(WARNING "mimalloc not found (Debian package libmimalloc-dev, installed by scripts/setup): "
                    "the programs use the system allocator and run slower")
  endif()
endif()
if(vesk_use_mimalloc)
  # Keep the library even where the linker drops unreferenced ones: it
  # replaces malloc whether or not the code names one of its symbols.
  target_link_libraries(vesk_core INTERFACE -Wl,--push-state,--no-as-needed mimalloc -Wl,--pop-state)
  # Its options are set by the platform layer (platform/memory.cpp).
  target_compile_definitions(vesk_core PRIVATE VESK_MIMALLOC=1)
  target_include_directories(vesk_core PRIVATE $<TARGET_PROPERTY:mimalloc,INTERFACE_INCLUDE_DIRECTORIES>)
endif()
