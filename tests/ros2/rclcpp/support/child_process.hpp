#pragma once

// Runs a program with its stdout captured, for suites that talk to other processes.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace test_support
{
	class ChildProcess
	{
	public:
		explicit ChildProcess(const std::vector<std::string>& argv)
		{
			// Everything the child needs is made before the fork: the suites' processes run ROS
			// threads, and one of them may hold the allocator's lock at the fork, so the child
			// must not allocate (it would wait for that lock forever, or crash under ASan).
			std::vector<char*> args;
			for (const auto& a : argv)
				args.push_back(const_cast<char*>(a.c_str()));
			args.push_back(nullptr);
			int fds[2];
			if (args.size() < 2 || pipe(fds) != 0)
				return;
			pid_ = fork();
			if (pid_ == 0)
			{
				dup2(fds[1], STDOUT_FILENO);
				close(fds[0]);
				close(fds[1]);
				execv(args[0], args.data());
				_exit(127);
			}
			close(fds[1]);
			out_fd_ = fds[0];
		}

		~ChildProcess()
		{
			if (pid_ > 0 && !exited_)
			{
				kill(pid_, SIGKILL);
				waitpid(pid_, nullptr, 0);
			}
			if (out_fd_ >= 0)
				close(out_fd_);
		}

		bool started() const { return pid_ > 0; }
		pid_t pid() const { return pid_; }
		/// How the program ended (a waitpid status); meaningful once exited() holds.
		int status() const { return status_; }

		void send_signal(int signal_number)
		{
			if (pid_ > 0 && !exited_)
				kill(pid_, signal_number);
		}

		/// Reads whatever stdout has so far, waiting up to `timeout` for more.
		const std::string& read_some(std::chrono::milliseconds timeout)
		{
			pollfd pfd{out_fd_, POLLIN, 0};
			if (poll(&pfd, 1, static_cast<int>(timeout.count())) > 0)
				read_available();
			return output_;
		}

		/// True once the program has ended (its output stays readable through wait()). What it
		/// wrote before it ended is in output() by then: a loop that reads until a line comes or
		/// the program ends would otherwise miss the program's last lines.
		bool exited()
		{
			if (!exited_ && pid_ > 0 && waitpid(pid_, &status_, WNOHANG) == pid_)
			{
				exited_ = true;
				// Only what is there: a process it started may still hold the pipe open.
				for (pollfd pfd{out_fd_, POLLIN, 0}; poll(&pfd, 1, 0) > 0 && read_available() > 0;)
					pfd.revents = 0;
			}
			return exited_;
		}

		/// Collects stdout until the program exits or `timeout` passes (then it is killed);
		/// returns the exit status, -1 when killed.
		int wait(std::chrono::milliseconds timeout)
		{
			auto end = std::chrono::steady_clock::now() + timeout;
			for (;;)
			{
				auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
				if (left.count() <= 0)
					break;
				pollfd pfd{out_fd_, POLLIN, 0};
				int ready = poll(&pfd, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
				if (ready > 0)
				{
					char buffer[4096];
					ssize_t n = read(out_fd_, buffer, sizeof(buffer));
					if (n > 0)
					{
						output_.append(buffer, static_cast<size_t>(n));
						continue;
					}
					if (n == 0)
						break;  // stdout closed: the program is ending
				}
			}
			int status = status_;
			if (exited_)
				return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
			auto reap_end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
			while (waitpid(pid_, &status, WNOHANG) == 0)
			{
				if (std::chrono::steady_clock::now() > reap_end || std::chrono::steady_clock::now() > end)
				{
					kill(pid_, SIGKILL);
					waitpid(pid_, &status, 0);
					exited_ = true;
					return -1;
				}
				usleep(10000);
			}
			exited_ = true;
			return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
		}

		const std::string& output() const { return output_; }

	private:
		/// One read of what the pipe holds; its count, 0 at its end.
		ssize_t read_available()
		{
			char buffer[4096];
			const ssize_t n = read(out_fd_, buffer, sizeof(buffer));
			if (n > 0)
				output_.append(buffer, static_cast<size_t>(n));
			return n;
		}

		pid_t pid_ = -1;
		int out_fd_ = -1;
		bool exited_ = false;
		int status_ = 0;
		std::string output_;
	};
}
