# Suites of the topic, TF and RGB-D streams and the output streams, with a peer program on
# our ROS layer that publishes what a camera, a tracker and a TF tree would.
tessaryn_add_gtest(streams_rgbd_conversion_test
  SOURCES RGBDConversionTest.cpp
  LIBS TessarynROS)

tessaryn_add_gtest(streams_start_test
  SOURCES StreamStartTest.cpp
  LIBS TessarynROS
  DDS TIMEOUT 120)
target_include_directories(streams_start_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/ros2/rclcpp)

add_executable(streams_test_peer streams_test_peer.cpp)
target_link_libraries(streams_test_peer PRIVATE rclcpp std_msgs sensor_msgs geometry_msgs tf2_msgs)
tessaryn_warnings(streams_test_peer)

# Streams fed by the peer program in another process.
tessaryn_add_gtest(streams_from_peer_test
  SOURCES TopicStreamsFromPeerTest.cpp
  LIBS TessarynROS
  DDS TIMEOUT 240
  ENVIRONMENT "STREAMS_TEST_PEER=$<TARGET_FILE:streams_test_peer>")
target_include_directories(streams_from_peer_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/ros2/rclcpp)
add_dependencies(streams_from_peer_test streams_test_peer)

tessaryn_add_gtest(streams_tf_tracking_test
  SOURCES TfTrackingStreamTest.cpp
  LIBS TessarynROS
  DDS TIMEOUT 120
  ENVIRONMENT "STREAMS_TEST_PEER=$<TARGET_FILE:streams_test_peer>")
target_include_directories(streams_tf_tracking_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/ros2/rclcpp)
add_dependencies(streams_tf_tracking_test streams_test_peer)

tessaryn_add_gtest(streams_rgbd_test
  SOURCES RGBDStreamTest.cpp
  LIBS TessarynROS
  DDS TIMEOUT 180
  ENVIRONMENT "STREAMS_TEST_PEER=$<TARGET_FILE:streams_test_peer>")
target_include_directories(streams_rgbd_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/ros2/rclcpp)
add_dependencies(streams_rgbd_test streams_test_peer)

tessaryn_add_gtest(streams_output_test
  SOURCES OutputStreamsTest.cpp
  LIBS TessarynROS
  DDS TIMEOUT 240
  ENVIRONMENT "STREAMS_TEST_PEER=$<TARGET_FILE:streams_test_peer>")
target_include_directories(streams_output_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/ros2/rclcpp)
add_dependencies(streams_output_test streams_test_peer)

# The same streams against the CycloneDDS peer.
if(TARGET cyclone_peer)
  tessaryn_add_gtest(streams_cyclone_test
    SOURCES CycloneStreamsTest.cpp
    LIBS TessarynROS cyclone_peer
    DDS TIMEOUT 240)
  target_include_directories(streams_cyclone_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/ros2/rclcpp)

  # A process of its own: its first test needs a ROS participant that joins with the stream.
  tessaryn_add_gtest(streams_reliability_test
    SOURCES StreamReliabilityTest.cpp
    LIBS TessarynROS cyclone_peer
    DDS TIMEOUT 240
    ENVIRONMENT "STREAMS_TEST_PEER=$<TARGET_FILE:streams_test_peer>" "TESSARYN_HOST=$<TARGET_FILE:tessaryn-host>")
  target_include_directories(streams_reliability_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/ros2/rclcpp ${TESSARYN_TEST_SOURCE_DIR}/host/app)
  add_dependencies(streams_reliability_test streams_test_peer tessaryn-host TessarynROS)
endif()
