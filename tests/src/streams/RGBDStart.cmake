# The RGB-D stream's start against a CycloneDDS camera whose transform is still on its way:
# fresh tessaryn-host recordings started right after the camera, and a pair of frames that TF
# really lacks while /tf is busy.
if(TARGET cyclone_peer)
  tessaryn_add_gtest(streams_rgbd_start_test
    SOURCES RGBDStartTest.cpp
    LIBS TessarynROS cyclone_peer
    DDS TIMEOUT 240
    ENVIRONMENT "TESSARYN_HOST=$<TARGET_FILE:tessaryn-host>" ${streams_qt_env})
  target_include_directories(streams_rgbd_start_test PRIVATE ${CMAKE_SOURCE_DIR}/tests/ros2/rclcpp ${TESSARYN_TEST_SOURCE_DIR}/host/app)
  add_dependencies(streams_rgbd_start_test tessaryn-host TessarynROS)
endif()
