# AddressSanitizer and UndefinedBehaviorSanitizer for the test configuration.
# _GLIBCXX_DEBUG is never used: it changes the layout of standard containers and
# breaks the binary interface with Debian's C++ libraries.
if(TESSARYN_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
