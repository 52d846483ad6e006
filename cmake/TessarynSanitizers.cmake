# Sanitizers for the test configurations.
#   TESSARYN_SANITIZE=ON      AddressSanitizer and UndefinedBehaviorSanitizer (the "test" preset)
#   TESSARYN_SANITIZE=thread  ThreadSanitizer (the "tsan" preset); it cannot be mixed with ASan
# _GLIBCXX_DEBUG is never used: it changes the layout of standard containers and
# breaks the binary interface with Debian's C++ libraries.
if(TESSARYN_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(TESSARYN_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
