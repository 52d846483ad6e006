#pragma once

#include <string>
#include <vector>

namespace Tessaryn::HostApp
{
	/// `stream KIND [KEY=VALUE ...] [--and KIND [KEY=VALUE ...]]... [--algorithm ID]
	/// [--frames N] [--seconds S] [--start-attempts A] [--save ID LOCATION]`: for each KIND
	/// finds the input/output algorithm that offers it in one of its list parameters (or takes
	/// ID), sets that parameter, applies the KEY=VALUE arguments that follow the kind
	/// (parameters or entries of its sub-properties), runs it, puts what it made into a data
	/// model, starts the stream it created and prints every sample the stream emits (time
	/// stamps, image sizes, poses; with several streams each line starts with the stream's
	/// name) until each stream gave N samples or S seconds (default 10) passed; then closes
	/// them. A refused start is tried again a second later, up to A attempts in all (default 1).
	/// `--save` keeps the printed samples (images as an image set with their stamps, the first
	/// instrument's poses as a tracking sequence) and hands them to the IO algorithm ID in save
	/// mode with LOCATION. `stream --kinds` lists the kinds on offer. Returns the process exit
	/// code: 0, 2 for wrong arguments, 3 when no stream was made, 4 when one did not start, 5
	/// when one gave fewer than N samples, 6 when saving failed.
	int streamCommand(const std::vector<std::string>& args);
}
