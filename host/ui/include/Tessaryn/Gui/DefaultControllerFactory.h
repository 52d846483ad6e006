#pragma once

#include <Tessaryn/Algorithms/AlgorithmControllerFactory.h>

#include <memory>

namespace Tessaryn
{
	/// The host's own controller factory: an `IoController` for input/output algorithms, a
	/// `DefaultAlgorithmController` (with the algorithm's name as title) for all others.
	class DefaultControllerFactory : public AlgorithmControllerFactory
	{
	public:
		DefaultControllerFactory();
		~DefaultControllerFactory() override;
		AlgorithmController* create(Algorithm* algorithm) const override;
	};

	/// The controller the host opens for an algorithm: the first that a registered factory
	/// makes (plug-ins first), else the default one; `init()` has been called. Null for null.
	std::unique_ptr<AlgorithmController> createAndInitController(Algorithm* algorithm);
}
