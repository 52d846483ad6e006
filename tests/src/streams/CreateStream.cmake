# The stream-kind registry and the create-stream algorithm on stand-in kinds (no ROS traffic).
tessaryn_add_gtest(streams_create_algorithm_test SOURCES CreateROSStreamAlgorithmTest.cpp LIBS TessarynROS)

# Offscreen panels: the create-stream panel on stand-in kinds, and the ROS list controls on
# the live graph and TF buffer of the test process.
find_package(Qt5 REQUIRED COMPONENTS Widgets Test)
set(streams_qt_env "ASAN_OPTIONS=detect_leaks=1:new_delete_type_mismatch=0:suppressions=${TESSARYN_TEST_SOURCE_DIR}/sanitizers/asan.supp")
tessaryn_add_gtest(streams_create_panel_test
  SOURCES CreateROSStreamPanelTest.cpp
  LIBS TessarynROS qt_test_application Qt5::Test
  ENVIRONMENT ${streams_qt_env})
tessaryn_add_gtest(streams_param_controls_test
  SOURCES ROSParamControlsTest.cpp
  LIBS TessarynROS qt_test_application Qt5::Test
  DDS
  ENVIRONMENT ${streams_qt_env})

# The five kinds as the plug-in registers them, with the algorithm and panel over them.
tessaryn_add_gtest(streams_kinds_test
  SOURCES ROSStreamKindsTest.cpp
  LIBS TessarynROS qt_test_application Qt5::Test
  ENVIRONMENT ${streams_qt_env})

# tessaryn-host's stream and show commands against the peer program in another process.
tessaryn_add_gtest(streams_host_command_test
  SOURCES HostStreamCommandTest.cpp
  LIBS TessarynROS
  DDS TIMEOUT 480 SHARDS 3
  ENVIRONMENT "STREAMS_TEST_PEER=$<TARGET_FILE:streams_test_peer>" "TESSARYN_HOST=$<TARGET_FILE:tessaryn-host>"
              ${streams_qt_env})
target_include_directories(streams_host_command_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/ros2/rclcpp ${TESSARYN_TEST_SOURCE_DIR}/host/app)
add_dependencies(streams_host_command_test streams_test_peer tessaryn-host TessarynROS)

# "IO;ROS Output Stream" forwarding host streams to a subscriber in another process.
tessaryn_add_gtest(streams_create_forwarding_test
  SOURCES CreateStreamForwardingTest.cpp
  LIBS TessarynROS
  DDS TIMEOUT 180
  ENVIRONMENT "STREAMS_TEST_PEER=$<TARGET_FILE:streams_test_peer>")
target_include_directories(streams_create_forwarding_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/ros2/rclcpp)
add_dependencies(streams_create_forwarding_test streams_test_peer)
