#pragma once

#include <Tessaryn/Algorithms/AlgorithmControllerFactory.h>

namespace Tessaryn::ROS
{
	/// Picks the panel for one of the plug-in's algorithms by its dynamic type.
	class ROSControllerFactory : public AlgorithmControllerFactory
	{
	public:
		ROSControllerFactory();
		~ROSControllerFactory() override;

		/// A new controller (owned by the caller), or null for null and for algorithms of
		/// other classes.
		AlgorithmController* create(Algorithm* algorithm) const override;
	};
}
