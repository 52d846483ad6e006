// The runner suites use to drive cyclone_ros_peer.
#include <gtest/gtest.h>

#include "cyclone_peer/process.hpp"

namespace {

using namespace std::chrono_literals;

// A message type that does not exist must end the peer with exit status 2 and no output lines.
TEST(CyclonePeerProcess, ReportsTheExitStatusOfABadCommandLine) {
  cyclonePeer::PeerProcess peer({"pub", "/topic", "no_such_msgs/msg/Type", "1"});
  ASSERT_TRUE(peer.started());
  EXPECT_EQ(peer.wait(30s), 2);
  EXPECT_TRUE(peer.finished());
  EXPECT_TRUE(peer.lines().empty());
}

TEST(CyclonePeerProcess, KillsAPeerThatOutlivesTheWait) {
  const auto start = std::chrono::steady_clock::now();
  cyclonePeer::PeerProcess peer({"sub", "/process_test/silence", "std_msgs/msg/String", "1", "60"});
  // wait gives -1 when its 500 ms run out first, and the peer must then be ended well within 30 s.
  EXPECT_EQ(peer.wait(500ms), -1);
  EXPECT_TRUE(peer.finished());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

}  // namespace
