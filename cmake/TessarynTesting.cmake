# tessaryn_add_gtest(<name> SOURCES <files...> [LIBS <targets...>] [DDS] [TIMEOUT <s>]
#                    [SHARDS <n>] [ENVIRONMENT <VAR=value...>] [BUILD_ONLY])
#
# Builds one GoogleTest executable and registers it with CTest as one test, so that a
# suite runs in its own process. Suites marked DDS get the loopback-only Fast-DDS and
# CycloneDDS profiles from tests/ and a ROS_DOMAIN_ID of their own, so that suites running
# in parallel (ctest -j) never see each other and no packet leaves the machine.
#
# SHARDS n registers the suite as n CTest entries <name>_shard<i> (GoogleTest's own
# GTEST_TOTAL_SHARDS / GTEST_SHARD_INDEX), each with its own domain and configuration folder:
# a long suite then runs side by side on as many cores as there are, and each entry's time
# limit covers only its share.
#
# BUILD_ONLY builds the executable without a CTest entry; tessaryn_add_gtest_run then registers
# runs of it, so that a suite run several ways (other environments, a filter) is compiled once.
# tessaryn_add_test_objects compiles a helper source that many suites share (a Qt application
# for the suites that build widgets, say) once for all of them: suites list it in LIBS.
find_package(GTest REQUIRED)
include(GoogleTest)

set(TESSARYN_TEST_SOURCE_DIR ${CMAKE_SOURCE_DIR}/tests)
get_filename_component(TESSARYN_TESTDATA_DIR ${CMAKE_SOURCE_DIR}/../shared/testdata ABSOLUTE)
set_property(GLOBAL PROPERTY TESSARYN_NEXT_DOMAIN_ID 10)

# Hands out a fresh DDS domain id (10..230) at configure time.
function(tessaryn_next_domain_id out_var)
  get_property(id GLOBAL PROPERTY TESSARYN_NEXT_DOMAIN_ID)
  if(id GREATER 230)
    message(FATAL_ERROR "Out of DDS domain ids for test suites")
  endif()
  math(EXPR next "${id} + 1")
  set_property(GLOBAL PROPERTY TESSARYN_NEXT_DOMAIN_ID ${next})
  set(${out_var} ${id} PARENT_SCOPE)
endfunction()

# Environment every test process gets; DDS suites add their domain and profiles.
function(tessaryn_test_environment out_var dds)
  set(env
    "TESSARYN_TESTDATA_DIR=${TESSARYN_TESTDATA_DIR}"
    "TESSARYN_TEST_SOURCE_DIR=${TESSARYN_TEST_SOURCE_DIR}"
    "TESSARYN_BUILD_DIR=${CMAKE_BINARY_DIR}"
    # Fast-DDS 2.9 deletes its statistics readers through a base of another size.
    "ASAN_OPTIONS=detect_leaks=1:new_delete_type_mismatch=0:suppressions=${TESSARYN_TEST_SOURCE_DIR}/sanitizers/asan.supp"
    # GCC 12's leak checker takes a library's thread-local block that the allocator put 16 bytes
    # past a page start for an old glibc's TLS header, reads a range from the allocator's chunk
    # header before it and crashes scanning that range at exit. Without its interception of
    # __tls_get_addr the blocks are still scanned, as allocations of the dynamic linker
    # (tests/sanitizers).
    "LSAN_OPTIONS=suppressions=${TESSARYN_TEST_SOURCE_DIR}/sanitizers/lsan.supp:print_suppressions=0:intercept_tls_get_addr=0"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1"
    "TSAN_OPTIONS=suppressions=${TESSARYN_TEST_SOURCE_DIR}/sanitizers/tsan.supp:second_deadlock_stack=1"
    "QT_QPA_PLATFORM=offscreen")
  if(dds)
    tessaryn_next_domain_id(domain)
    list(APPEND env
      "ROS_DOMAIN_ID=${domain}"
      "ROS_LOCALHOST_ONLY=1"
      "FASTRTPS_DEFAULT_PROFILES_FILE=${TESSARYN_TEST_SOURCE_DIR}/dds/fastdds-loopback.xml"
      "CYCLONEDDS_URI=file://${TESSARYN_TEST_SOURCE_DIR}/dds/cyclonedds-loopback.xml")
  endif()
  set(${out_var} "${env}" PARENT_SCOPE)
endfunction()

function(tessaryn_add_gtest name)
  cmake_parse_arguments(T "DDS;BUILD_ONLY" "TIMEOUT;SHARDS" "SOURCES;LIBS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  tessaryn_warnings(${name})
  tessaryn_test_precompiled_headers(${name})
  if(T_BUILD_ONLY)
    return()
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(NOT T_SHARDS OR T_SHARDS LESS 2)
    tessaryn_register_gtest(${name} ${name} "${T_DDS}" ${T_TIMEOUT} "${T_ENVIRONMENT}")
    return()
  endif()
  math(EXPR last "${T_SHARDS} - 1")
  foreach(i RANGE ${last})
    tessaryn_register_gtest(${name}_shard${i} ${name} "${T_DDS}" ${T_TIMEOUT}
      "${T_ENVIRONMENT};GTEST_TOTAL_SHARDS=${T_SHARDS};GTEST_SHARD_INDEX=${i}")
  endforeach()
endfunction()

# tessaryn_add_gtest_run(<test_name> <suite> [DDS] [TIMEOUT <s>] [ENVIRONMENT <VAR=value...>])
# One more CTest entry running the executable of a suite made by tessaryn_add_gtest.
function(tessaryn_add_gtest_run test_name suite)
  cmake_parse_arguments(T "DDS" "TIMEOUT" "ENVIRONMENT" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  tessaryn_register_gtest(${test_name} ${suite} "${T_DDS}" ${T_TIMEOUT} "${T_ENVIRONMENT}")
endfunction()

# tessaryn_add_test_objects(<name> SOURCES <files...> [LIBS <targets...>])
# Test helper sources compiled once; a suite that lists <name> in its LIBS links their objects
# (an object library, so that a source holding only a static registration is kept).
function(tessaryn_add_test_objects name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} OBJECT ${T_SOURCES})
  target_link_libraries(${name} PUBLIC ${T_LIBS} GTest::gtest)
  tessaryn_warnings(${name})
  tessaryn_test_precompiled_headers(${name})
endfunction()

# One CTest entry running the suite executable <target>.
function(tessaryn_register_gtest test_name target dds timeout extra_env)
  add_test(NAME ${test_name} COMMAND ${target} --gtest_color=no)
  tessaryn_test_environment(env "${dds}")
  # Each suite keeps the host's settings store (and anything else under the user's
  # configuration folder) in the build tree, never in the user's own.
  list(APPEND env "XDG_CONFIG_HOME=${CMAKE_CURRENT_BINARY_DIR}/config/${test_name}")
  list(APPEND env ${extra_env})
  set_tests_properties(${test_name} PROPERTIES ENVIRONMENT "${env}" TIMEOUT ${timeout})
endfunction()

# tessaryn_add_script_test(<name> COMMAND <cmd...> [DDS] [TIMEOUT <s>] [ENVIRONMENT ...])
# For end-to-end tests driven by a program or script rather than GoogleTest.
function(tessaryn_add_script_test name)
  cmake_parse_arguments(T "DDS" "TIMEOUT" "COMMAND;ENVIRONMENT" ${ARGN})
  add_test(NAME ${name} COMMAND ${T_COMMAND})
  tessaryn_test_environment(env ${T_DDS})
  list(APPEND env "XDG_CONFIG_HOME=${CMAKE_CURRENT_BINARY_DIR}/config/${name}")
  list(APPEND env ${T_ENVIRONMENT})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}" TIMEOUT ${T_TIMEOUT})
endfunction()
