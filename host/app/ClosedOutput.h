#pragma once

namespace Tessaryn::HostApp
{
	/// A standard output or error whose reader went away (`| head`, a `| tee` ended by the same
	/// Ctrl-C) ends no command: writes to it fail instead of SIGPIPE ending the process half-way
	/// through a recording. Programs the process starts get SIGPIPE's default action back. Called
	/// once at start-up.
	void keepGoingWhenOutputCloses();

	/// Once the standard output could not be written, says so once on the error stream (while
	/// that is still open): the command goes on, as it would with a terminal. Called after
	/// writing, by the thread that wrote.
	void noteClosedOutput();
}
