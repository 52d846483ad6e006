// A plug-in with one algorithm and a Qt panel for it, for the `show` command's tests.
#include "PluginExports.h"

#include <Tessaryn/Algorithms/AlgorithmControllerFactory.h>
#include <Tessaryn/Algorithms/AlgorithmFactory.h>
#include <Tessaryn/Config/Parameter.h>
#include <Tessaryn/Core/TessarynLibPlugin.h>
#include <Tessaryn/Gui/DefaultAlgorithmController.h>

namespace Tessaryn::UiTest
{
	// A parameter-only algorithm for the show tests; compute() does no work and always reports
	// Success.
	class CameraSetupAlgorithm : public Algorithm
	{
	public:
		Parameter<std::string> topic{"topicName", "/camera/image_raw", this};
		Parameter<std::string> frame{"tfFrame", "camera_link", this};
		Parameter<int> rate{"rate", 30, this};
		Parameter<bool> publish{"publish", true, this};
		Parameter<std::string> encoding{"encoding", "rgb8", this};

		CameraSetupAlgorithm()
		{
			topic.setLabel("Topic name");
			frame.setLabel("TF frame");
			rate.setLabel("Rate (Hz)");
			publish.setLabel("Publish");
			encoding.setLabel("Encoding");
			// Encoding is offered as a choice among the ';'-separated values.
			encoding.setType(PropertiesDetail::Enum);
			encoding.setAttribute("values", "rgb8;bgr8;mono8;16UC1");
		}
		// Matches only when no input data is given; with a null out it only reports the match,
		// otherwise it also creates the algorithm.
		static bool createCompatible(const DataList& data, Algorithm** out)
		{
			if (!data.empty())
				return false;
			if (out)
				*out = new CameraSetupAlgorithm();
			return true;
		}
		void compute() override { setStatus(Success); }
	};

	class PanelFactory : public AlgorithmControllerFactory
	{
	public:
		PanelFactory() : AlgorithmControllerFactory("UiTest") {}
		AlgorithmController* create(Algorithm* algorithm) const override
		{
			// Returns null for any other algorithm, so this factory gives panels only to
			// CameraSetupAlgorithm.
			if (!dynamic_cast<CameraSetupAlgorithm*>(algorithm))
				return nullptr;
			return new DefaultAlgorithmController(algorithm, "Camera set-up", true, false);
		}
	};

	class UiTestPlugin : public TessarynLibPlugin
	{
	public:
		std::string description() const override { return "Host user-interface test plug-in."; }
		int init() override
		{
			auto factory = std::make_unique<AlgorithmFactory>("UiTest");
			// With the factory's name "UiTest" this gives the UiTest.CameraSetup that the show
			// tests ask for.
			factory->registerAlgorithm<CameraSetupAlgorithm>("CameraSetup", "Test;Camera Set-up");
			registerFactories(std::move(factory), std::make_unique<PanelFactory>(), nullptr);
			// Returning 0 reports that initialisation succeeded.
			return 0;
		}
	};
}

TESSARYN_TEST_PLUGIN_EXPORTS(Tessaryn::UiTest::UiTestPlugin, "Tessaryn.UiTest", TESSARYN_TEST_DESCRIPTOR)
