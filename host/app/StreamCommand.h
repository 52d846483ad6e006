#pragma once

#include <string>
#include <vector>

namespace Tessaryn::HostApp
{
	/// `stream KIND [KEY=VALUE ...] [--algorithm ID] [--frames N] [--seconds S]
	/// [--start-attempts A]`: finds the
	/// input/output algorithm that offers the stream kind KIND in one of its list parameters
	/// (or takes ID), sets that parameter, applies the KEY=VALUE arguments (parameters or
	/// entries of its sub-properties), runs it, puts what it made into a data model, starts
	/// the stream it created and prints every sample the stream emits (time stamps, image
	/// sizes, poses) until N samples arrived or S seconds (default 10) passed; then closes it.
	/// A refused start is tried again a second later, up to A attempts in all (default 1).
	/// `stream --kinds` lists the kinds on offer. Returns the process exit code: 0, 2 for
	/// wrong arguments, 3 when no stream was made, 4 when it did not start, 5 when fewer
	/// than N samples arrived.
	int streamCommand(const std::vector<std::string>& args);
}
