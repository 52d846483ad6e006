# Suites of the topic, TF and RGB-D streams and the output streams, with a peer program on
# our ROS layer that publishes what a camera, a tracker and a TF tree would.
tessaryn_add_gtest(streams_rgbd_conversion_test
  SOURCES RGBDConversionTest.cpp
  LIBS TessarynROS)

tessaryn_add_gtest(streams_start_test
  SOURCES StreamStartTest.cpp
  LIBS TessarynROS
  DDS TIMEOUT 120)
