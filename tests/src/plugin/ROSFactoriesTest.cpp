#include "plugin/ROSAlgorithmFactory.h"
#include "plugin/ROSControllerFactory.h"

#include <Tessaryn/Algorithms/Algorithm.h>
#include <Tessaryn/Core/Log.h>
#include <Tessaryn/Data/PointCloud.h>
#include <Tessaryn/Gui/AlgorithmController.h>


#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "runtime/ROSMasterAlgorithm.h"
#include "runtime/ROSMasterController.h"

using Tessaryn::ROS::ROSAlgorithmFactory;
using Tessaryn::ROS::ROSControllerFactory;

namespace
{
	/// Every algorithm the factory may list, in menu order, with its input/output mark.
	const std::vector<std::pair<std::string, bool>> kAlgorithmTable = {
		{"ROS.ConnectToMoveIt", false},
		{"ROS.ManageMoveItControlStream", false},
		{"ROS.ROSMaster", false},
		{"ROS.ROSOutputStream", false},
		{"ROS.ROSBag", true},
		{"ROS.InputStream", true},
	};

	class ProbeAlgorithm : public Tessaryn::Algorithm
	{
	public:
		void compute() override {}
		static bool createCompatible(const Tessaryn::DataList& data, Tessaryn::Algorithm** out)
		{
			if (!data.empty())
				return false;
			if (out)
				*out = new ProbeAlgorithm();
			return true;
		}
	};

	using ROSFactoriesTest = ::testing::Test;
}

TEST_F(ROSFactoriesTest, AlgorithmFactoryListsItsAlgorithmsInMenuOrder)
{
	ROSAlgorithmFactory factory;
	EXPECT_EQ(factory.groupName(), "ROS");
	size_t next = 0;
	for (const auto* d : factory.algorithmDescriptors())
	{
		auto it = std::find_if(kAlgorithmTable.begin() + static_cast<std::ptrdiff_t>(next), kAlgorithmTable.end(),
			[&](const auto& row) { return row.first == d->id; });
		ASSERT_NE(it, kAlgorithmTable.end()) << d->id << " is unknown or out of order";
		EXPECT_EQ(d->isIoAlgorithm, it->second) << d->id;
		EXPECT_EQ(d->attributes.value(), 0u) << d->id;
		next = static_cast<size_t>(it - kAlgorithmTable.begin()) + 1;
	}
}

TEST_F(ROSFactoriesTest, AlgorithmFactoryKeepsTheFirstOfTwoRegistrationsOfOneId)
{
	ROSAlgorithmFactory factory;
	const size_t before = factory.algorithmDescriptors().size();
	Tessaryn::Log::CapturingSink log;
	factory.registerAlgorithm<ProbeAlgorithm>("Probe", "ROS;Probe");
	factory.registerAlgorithm<ProbeAlgorithm>("Probe", "ROS;Second probe");
	EXPECT_EQ(factory.algorithmDescriptors().size(), before + 1);
	EXPECT_EQ(log.count("Algorithm already registered: ROS.Probe", Tessaryn::Log::Warning), 1u);

	auto algorithm = factory.instantiateAlgorithm("ROS.Probe", Tessaryn::DataList());
	ASSERT_TRUE(algorithm);
	EXPECT_EQ(algorithm->factoryInfo().id, "ROS.Probe");
	EXPECT_EQ(algorithm->factoryInfo().name, "Probe");
	Tessaryn::PointCloud cloud;
	EXPECT_FALSE(factory.instantiateAlgorithm("ROS.Probe", Tessaryn::DataList({&cloud})));
}

TEST_F(ROSFactoriesTest, ControllerFactoryGivesNothingForNullOrForeignAlgorithms)
{
	ROSControllerFactory factory;
	EXPECT_EQ(factory.groupName(), "ROS");
	EXPECT_EQ(factory.create(nullptr), nullptr);
	ProbeAlgorithm probe;
	EXPECT_EQ(factory.create(&probe), nullptr);
}

TEST_F(ROSFactoriesTest, MasterAlgorithmIsCreatedForNoDataOnlyAndGetsItsPanel)
{
	ROSAlgorithmFactory factory;
	const auto* descriptor = factory.algorithmDescriptor("ROS.ROSMaster");
	ASSERT_NE(descriptor, nullptr);
	EXPECT_EQ(descriptor->name, "ROS;ROS Master");
	EXPECT_FALSE(descriptor->isIoAlgorithm);

	Tessaryn::PointCloud cloud;
	EXPECT_FALSE(factory.instantiateAlgorithm("ROS.ROSMaster", Tessaryn::DataList({&cloud})));
	auto algorithm = factory.instantiateAlgorithm("ROS.ROSMaster", Tessaryn::DataList());
	ASSERT_TRUE(algorithm);
	EXPECT_TRUE(dynamic_cast<Tessaryn::ROS::ROSMasterAlgorithm*>(algorithm.get()));
	EXPECT_EQ(algorithm->factoryInfo().id, "ROS.ROSMaster");
	EXPECT_EQ(algorithm->factoryInfo().name, "ROS Master");

	ROSControllerFactory controllers;
	std::unique_ptr<Tessaryn::AlgorithmController> controller(controllers.create(algorithm.get()));
	ASSERT_TRUE(controller);
	EXPECT_TRUE(dynamic_cast<Tessaryn::ROS::ROSMasterController*>(controller.get()));
	EXPECT_EQ(controller->algorithm(), algorithm.get());
}
