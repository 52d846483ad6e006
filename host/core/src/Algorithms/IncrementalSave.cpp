#include <Tessaryn/Algorithms/IncrementalSave.h>

namespace Tessaryn
{
	// Defined here so that the interface's type information lives in this library only, and
	// a plug-in's algorithm is recognised by the host.
	IncrementalSave::~IncrementalSave() = default;
}
