// Runs cyclone_ros_peer as a child process from a test, collecting what it prints.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace cyclonePeer {

// Path of the cyclone_ros_peer program built with this tree.
const char* peerProgram();

// Starts `cyclone_ros_peer <args...>` at construction; the child inherits the environment
// (CYCLONEDDS_URI, ROS_DOMAIN_ID of a DDS suite). Its stdout is drained by a thread, so a
// chatty child never blocks; stderr goes to the test's stderr. The destructor kills a child
// still running.
class PeerProcess {
 public:
  explicit PeerProcess(const std::vector<std::string>& args);
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  bool started() const { return pid_ > 0; }
  // True once the child has ended (its output is then complete).
  bool finished();
  // Waits for the child to end; kills it if it runs past `timeout`. Returns its exit status,
  // or -1 if it was killed, died from a signal or never started.
  int wait(std::chrono::milliseconds timeout);
  // What the child printed so far.
  std::string output();
  std::vector<std::string> lines();

 private:
  void reap(int options);

  pid_t pid_ = -1;
  int status_ = -1;
  bool exited_ = false;
  int pipe_ = -1;
  std::mutex mutex_;
  std::string output_;
  std::thread reader_;
};

}  // namespace cyclonePeer
