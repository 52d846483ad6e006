#pragma once

#include <string>
#include <vector>

namespace Tessaryn::HostApp
{
	/// `stream KIND [KEY=VALUE ...] [--config FILE] [--relay KIND [KEY=VALUE ...]]...
	/// [--and KIND ...]... [--algorithm ID] [--frames N] [--seconds S] [--start-attempts A]
	/// [--save ID LOCATION]`: for each KIND finds the algorithm that offers it in one of its
	/// list parameters (or takes ID), sets that parameter and the KEY=VALUE arguments that
	/// follow the kind (parameters or entries of its nested configuration), runs it, puts what
	/// it made into a data model and, after the streams' output streams (`--relay`: an
	/// algorithm that takes the stream and offers KIND), starts the stream. Every sample is
	/// printed (time stamps, image sizes, poses), each line led by the stream's topic (or
	/// tracked TF frame), until each stream gave N samples, S seconds (default 10) passed or
	/// SIGINT/SIGTERM arrived; then the streams are closed. A refused start is tried again a
	/// second later, up to A attempts in all (default 1).
	///
	/// `--save` hands every sample to the IO algorithm ID in save mode at LOCATION as it arrives
	/// (each stream under its topic, made a valid ROS name and told apart from the others); the
	/// target is made before any stream starts, and what arrived is kept also after a signal or
	/// when a stream fell short of N. `stream --kinds` lists the kinds with their properties. Returns the process exit code: 0; 2 for wrong
	/// arguments or save target; 3 when no stream was made; 4 when one did not start; 5 when
	/// one gave fewer than N samples or none; 6 when saving failed.
	int streamCommand(const std::vector<std::string>& args);
}
