/*
 * Picks a controller for an algorithm. A controller from the factory registry wins; otherwise load
 * and save algorithms get an `IoController`, and every other algorithm gets a default panel titled
 * with its factory name, showing Compute and not computing on change.
 */
#include <Tessaryn/Algorithms/Algorithm.h>
#include <Tessaryn/Algorithms/FactoryRegistry.h>
#include <Tessaryn/Gui/DefaultAlgorithmController.h>
#include <Tessaryn/Gui/DefaultControllerFactory.h>
#include <Tessaryn/Gui/IoController.h>

namespace Tessaryn
{
	DefaultControllerFactory::DefaultControllerFactory() : AlgorithmControllerFactory("Tessaryn") {}

	DefaultControllerFactory::~DefaultControllerFactory() = default;

	AlgorithmController* DefaultControllerFactory::create(Algorithm* algorithm) const
	{
		if (!algorithm)
			return nullptr;
		if (auto* io = dynamic_cast<IoAlgorithm*>(algorithm))
			return new IoController(io, false, false);
		return new DefaultAlgorithmController(algorithm, algorithm->factoryInfo().name, true, false);
	}

	std::unique_ptr<AlgorithmController> createAndInitController(Algorithm* algorithm)
	{
		if (!algorithm)
			return nullptr;
		// The caller owns the result. `init` runs here exactly once, so callers get a ready
		// controller; for an `IoController` this schedules its run.
		std::unique_ptr<AlgorithmController> controller(FactoryRegistry::get().createController(algorithm));
		if (!controller)
			controller.reset(DefaultControllerFactory().create(algorithm));
		controller->init();
		return controller;
	}
}
