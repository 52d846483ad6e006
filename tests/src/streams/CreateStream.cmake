# The stream-kind registry and the create-stream algorithm on stand-in kinds (no ROS traffic).
tessaryn_add_gtest(streams_create_algorithm_test SOURCES CreateROSStreamAlgorithmTest.cpp LIBS TessarynROS)
