# Keeps the test build affordable as the project grows: CI builds and runs the whole test
# configuration (ASan + UBSan) from a fresh clone on as few as two cores, so every new target
# should come in its cheap form.
#
# Every target compiles its sources in batches (CMake's unity builds): most of a source's compile
# time is the parse of the headers it includes (rclcpp, Qt, Eigen, the host's), which the sources
# of a batch share. Eight of the plug-in's sources took 28.5 s of CPU one by one and 13.8 s as
# one batch. Sources of one target therefore share a unit: a file-local name (in an anonymous
# namespace) must not be used by another source of its target for something else, and a macro
# a source defines must be undefined at its end. A target whose sources cannot share a unit
# sets UNITY_BUILD OFF, saying why.
#
# Two helpers, applied for you by the functions that make targets:
#
#   tessaryn_unity_build(<target>)
#     Compiles the target's sources in batches of TESSARYN_UNITY_BATCH_SIZE files: generated
#     message code (rosidl_generate_packages does it for every interface package), whose files
#     are small. The generator keeps each file's own names in a namespace of its own.
#
#   tessaryn_test_precompiled_headers(<target>)
#     Lets a test suite reuse one precompiled GoogleTest/GoogleMock header instead of parsing it
#     in every test source (tessaryn_add_gtest does it for every suite). A suite whose flags do not
#     match the shared header still builds: the compiler then reads the headers as text.
#     Skipped when the compiler runs under ccache, which would not cache sources that use a
#     precompiled header: for repeated builds the cache saves more.
#     Wider precompiled headers (the plug-in's own set with rclcpp, Qt, Eigen and the host's
#     headers; Qt for the host's user interface; Fast-DDS for rclcpp) were measured and not
#     taken: with GCC 12 under the sanitizers a file then instantiates every template the
#     header left pending, which costs about what the parse saves, and more in small files.
#
# Turn either off with -DTESSARYN_UNITY_BUILD=OFF / -DTESSARYN_PRECOMPILE_HEADERS=OFF, e.g. to
# check that a file compiles on its own.
option(TESSARYN_UNITY_BUILD "Compile sources in batches" ON)
option(TESSARYN_PRECOMPILE_HEADERS "Precompile the test framework's headers once for all suites" ON)
set(TESSARYN_UNITY_BATCH_SIZE 16 CACHE STRING "Generated files per translation unit in unity builds")
set(TESSARYN_SOURCE_BATCH_SIZE 8 CACHE STRING "Hand-written sources per translation unit in unity builds")
if(TESSARYN_UNITY_BUILD)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE ${TESSARYN_SOURCE_BATCH_SIZE})
  # GCC warns of a class whose member has a type of an anonymous namespace unless the class is
  # in the main file; in a batch every source is an included file.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
  endif()
endif()

function(tessaryn_unity_build target)
  if(TESSARYN_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES
      UNITY_BUILD ON
      UNITY_BUILD_MODE BATCH
      UNITY_BUILD_BATCH_SIZE ${TESSARYN_UNITY_BATCH_SIZE})
  endif()
endfunction()

# The shared header lives in a do-nothing test program (tests/CMakeLists.txt makes it first)
# built with the suites' own flags: a precompiled header is only valid for matching flags.
# Suites that use Qt get -fPIC from it, the others -fPIE; all suites and the holder are given
# -fPIC, so that one header serves them all.
function(tessaryn_add_test_pch_holder)
  if(NOT TESSARYN_PRECOMPILE_HEADERS OR CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
    return()
  endif()
  set(src ${CMAKE_CURRENT_BINARY_DIR}/tessaryn_test_pch.cpp)
  file(CONFIGURE OUTPUT ${src} CONTENT "// Holds the test suites' shared precompiled header.\n")
  add_executable(tessaryn_test_pch ${src})
  target_link_libraries(tessaryn_test_pch PRIVATE GTest::gtest GTest::gtest_main GTest::gmock)
  tessaryn_warnings(tessaryn_test_pch)
  target_compile_options(tessaryn_test_pch PRIVATE -fPIC)
  target_precompile_headers(tessaryn_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
endfunction()

function(tessaryn_test_precompiled_headers target)
  if(TARGET tessaryn_test_pch)
    target_compile_options(${target} PRIVATE -fPIC)
    target_precompile_headers(${target} REUSE_FROM tessaryn_test_pch)
  endif()
endfunction()
