// A program with SIGINT/SIGTERM handling of its own that then initialises rclcpp, as a camera
// or tool built on our layer does. Prints "ready", then waits for a signal: its own handler
// must still be called and rclcpp must shut down.
// Usage: signal_child handler|siginfo|default|exit-on-shutdown
// exit-on-shutdown: no handler of its own; an on-shutdown callback ends the program with
// exit(0) from the thread that carries the shutdown out.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "rclcpp/rclcpp.hpp"

namespace
{
	volatile std::sig_atomic_t g_seen = 0;

	void plain_handler(int signum) { g_seen = signum; }

	void siginfo_handler(int signum, siginfo_t* info, void*)
	{
		// The chained call must pass the signal's own information on.
		g_seen = info && info->si_signo == signum ? signum : -1;
	}
}

int main(int argc, char** argv)
{
	const std::string mode = argc > 1 ? argv[1] : "";
	struct sigaction action{};
	sigemptyset(&action.sa_mask);
	if (mode == "handler")
		action.sa_handler = plain_handler;
	else if (mode == "siginfo")
	{
		action.sa_sigaction = siginfo_handler;
		action.sa_flags = SA_SIGINFO;
	}
	else if (mode != "default" && mode != "exit-on-shutdown")
		return 2;
	if (mode != "default")
	{
		sigaction(SIGINT, &action, nullptr);
		sigaction(SIGTERM, &action, nullptr);
	}
	rclcpp::init(argc, argv);
	if (mode == "exit-on-shutdown")
		rclcpp::on_shutdown([] {
			std::printf("exiting from the shutdown\n");
			std::fflush(stdout);
			std::exit(0);
		});
	std::printf("ready\n");
	std::fflush(stdout);
	const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
	const bool wantOwn = mode == "handler" || mode == "siginfo";
	// exit-on-shutdown: the program ends from its callback only.
	const bool untilExit = mode == "exit-on-shutdown";
	while ((untilExit || rclcpp::ok() || (wantOwn && g_seen == 0)) && std::chrono::steady_clock::now() < end)
		std::this_thread::sleep_for(std::chrono::milliseconds(5));
	if (wantOwn)
		std::printf("own handler: %s\n", g_seen == SIGINT ? "SIGINT" : g_seen == SIGTERM ? "SIGTERM" : g_seen == 0 ? "not called" : "bad information");
	std::printf("rclcpp: %s\n", rclcpp::ok() ? "still running" : "shut down");
	// Before the exit handlers, so that an exit that hangs still shows how far it came.
	std::fflush(stdout);
	return 0;
}
