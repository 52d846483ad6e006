# Sanitizers for the test configurations.
#   TESSARYN_SANITIZE=ON      AddressSanitizer and UndefinedBehaviorSanitizer (the "test" preset)
#   TESSARYN_SANITIZE=thread  ThreadSanitizer (the "tsan" preset); it cannot be mixed with ASan
# _GLIBCXX_DEBUG is never used: it changes the layout of standard containers and
# breaks the binary interface with Debian's C++ libraries.
#
# UBSan leaves out the checks of every pointer use (null, alignment, object size) and of pointer
# arithmetic. They were most of UBSan's cost: up to a third of a source's compile time, 40 times
# the static data, and in the plug-in alone 630 000 relocations (64 000 without them) that every
# process start has to apply; a host start took 0.5 s of CPU with them and 0.2 s without, and the
# tests start processes by the hundred. ASan still stops at a null or out-of-bounds access; the
# checks kept are the ones ASan cannot make: signed overflow, shifts, bool and enum values, array
# bounds, division by zero, float conversion, a function that returns no value, and, in the code
# under test, dynamic types (vptr). Test programs are not instrumented: see tests/CMakeLists.txt.
set(TESSARYN_UBSAN_LEFT_OUT null,alignment,object-size,pointer-overflow)
if(TESSARYN_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(TESSARYN_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize=${TESSARYN_UBSAN_LEFT_OUT}
                      -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
