/*
 * Runs the peer program as a child process and collects everything it writes to stdout. The
 * constructor spawns the child with its stdout on a pipe and starts a reader thread that appends
 * the pipe's bytes to a mutex-guarded buffer until end of file. finished() and wait() poll the
 * child through reap(), which records the exit code and joins the reader, so output() and lines()
 * are complete once the child is reaped. The destructor kills a child that is still running.
 */
#include "cyclone_peer/process.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace cyclonePeer {

const char* peerProgram() { return CYCLONE_ROS_PEER_PATH; }

PeerProcess::PeerProcess(const std::vector<std::string>& args) {
  // Close-on-exec, so children started by other threads never hold our write end open.
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  // argv points into argStore's strings, so argStore must stay alive until posix_spawn returns.
  std::vector<std::string> argStore{peerProgram()};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : argStore) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // A dup2 result does not inherit close-on-exec, so the child's stdout survives exec while both
  // original descriptors are closed.
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
  // Closing the parent's write end lets read() see end of file once the child closes stdout; after
  // a failed spawn it ends the reader at once.
  close(fds[1]);
  pipe_ = fds[0];
  reader_ = std::thread([this] {
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(pipe_, buffer, sizeof buffer);
      if (n > 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        output_.append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        return;  // end of file: the child (and anything it started) closed stdout
      }
    }
  });
}

PeerProcess::~PeerProcess() {
  if (pid_ > 0 && !exited_) {
    kill(pid_, SIGKILL);
    reap(0);
  }
  if (reader_.joinable()) reader_.join();
  if (pipe_ >= 0) close(pipe_);
}

void PeerProcess::reap(int options) {
  int status = 0;
  const pid_t done = waitpid(pid_, &status, options);
  if (done != pid_) return;
  exited_ = true;
  // A child killed by a signal, such as the SIGKILL from wait() or the destructor, gives status
  // -1.
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (reader_.joinable()) reader_.join();  // the pipe reaches end of file once the child is gone
}

bool PeerProcess::finished() {
  if (pid_ <= 0) return true;
  if (!exited_) reap(WNOHANG);
  return exited_;
}

int PeerProcess::wait(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!finished() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (!finished()) {
    kill(pid_, SIGKILL);
    reap(0);
    return -1;
  }
  return pid_ > 0 ? status_ : -1;
}

std::string PeerProcess::output() {
  std::lock_guard<std::mutex> lock(mutex_);
  return output_;
}

std::vector<std::string> PeerProcess::lines() {
  std::vector<std::string> result;
  const std::string text = output();
  size_t start = 0;
  // Only newline-terminated lines are returned: "a\nb" gives {"a"}.
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    result.push_back(text.substr(start, end - start));
  }
  return result;
}

}  // namespace cyclonePeer
