/*
 * Checks the ROS algorithm factory's list, registration and creation rules, and how the controller
 * factory picks a panel. The algorithm factory lists descriptors in menu order and creates an
 * algorithm only when the data suits that type's createCompatible. The controller factory gives
 * the panel of the first class in its table that the algorithm is, so test types with two of those
 * classes as bases reveal which class is tried first.
 */
#include "plugin/ROSAlgorithmFactory.h"
#include "plugin/ROSControllerFactory.h"

#include <Tessaryn/Algorithms/Algorithm.h>
#include <Tessaryn/Core/Log.h>
#include <Tessaryn/Data/PointCloud.h>
#include <Tessaryn/Gui/AlgorithmController.h>


#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "bagimport/ROSBagIoAlgorithm.h"
#include "bagimport/ROSBagIoController.h"
#include "moveit/CreateMoveItControlStreamAlgorithm.h"
#include "moveit/CreateMoveItControlStreamController.h"
#include "moveit/ManageMoveItControlStreamAlgorithm.h"
#include "moveit/ManageMoveItControlStreamController.h"
#include "runtime/ROSMasterAlgorithm.h"
#include "runtime/ROSMasterController.h"
#include "streams/CreateROSStreamAlgorithm.h"
#include "streams/CreateROSStreamController.h"

using Tessaryn::ROS::ROSAlgorithmFactory;
using Tessaryn::ROS::ROSControllerFactory;

namespace
{
	/// The algorithms the factory lists, in menu order, with their input/output mark.
	const std::vector<std::pair<std::string, bool>> kAlgorithmTable = {
		{"ROS.ConnectToMoveIt", false},
		{"ROS.ManageMoveItControlStream", false},
		{"ROS.ROSMaster", false},
		{"ROS.ROSOutputStream", false},
		{"ROS.ROSBag", true},
		{"ROS.InputStream", true},
	};

	// A minimal algorithm that accepts only an empty data list, used to test registration and a
	// type the controller factory does not know.
	class ProbeAlgorithm : public Tessaryn::Algorithm
	{
	public:
		void compute() override {}
		static bool createCompatible(const Tessaryn::DataList& data, Tessaryn::Algorithm** out)
		{
			if (!data.empty())
				return false;
			// A null out only asks whether the data fits, and nothing is created.
			if (out)
				*out = new ProbeAlgorithm();
			return true;
		}
	};

	using ROSFactoriesTest = ::testing::Test;

	// Algorithms that are two of the factory's classes at once: the class the factory tests
	// first must decide. Each is handed over as its second base.
	struct StreamAndBag : Tessaryn::ROS::CreateROSStreamAlgorithm, Tessaryn::ROS::ROSBagIoAlgorithm
	{
		// Bases whose constructors take an argument get nullptr; the others are
		// default-constructed.
		StreamAndBag() : CreateROSStreamAlgorithm(nullptr) {}
	};
	struct BagAndMaster : Tessaryn::ROS::ROSBagIoAlgorithm, Tessaryn::ROS::ROSMasterAlgorithm
	{
	};
	struct MasterAndConnect : Tessaryn::ROS::ROSMasterAlgorithm, Tessaryn::ROS::CreateMoveItControlStreamAlgorithm
	{
	};
	struct ConnectAndManage : Tessaryn::ROS::CreateMoveItControlStreamAlgorithm, Tessaryn::ROS::ManageMoveItControlStreamAlgorithm
	{
		ConnectAndManage() : ManageMoveItControlStreamAlgorithm(nullptr) {}
	};
}

TEST_F(ROSFactoriesTest, AlgorithmFactoryListsItsAlgorithmsInMenuOrder)
{
	ROSAlgorithmFactory factory;
	EXPECT_EQ(factory.groupName(), "ROS");
	std::vector<std::pair<std::string, bool>> listed;
	// Every listed descriptor must also have no attribute bits set.
	for (const auto* d : factory.algorithmDescriptors())
	{
		listed.emplace_back(d->id, d->isIoAlgorithm);
		EXPECT_EQ(d->attributes.value(), 0u) << d->id;
	}
	EXPECT_EQ(listed, kAlgorithmTable);
}

TEST_F(ROSFactoriesTest, AlgorithmFactoryKeepsTheFirstOfTwoRegistrationsOfOneId)
{
	ROSAlgorithmFactory factory;
	const size_t before = factory.algorithmDescriptors().size();
	Tessaryn::Log::CapturingSink log;
	// The second registration of the same id is dropped with one warning, so the count grows by
	// one only.
	factory.registerAlgorithm<ProbeAlgorithm>("Probe", "ROS;Probe");
	factory.registerAlgorithm<ProbeAlgorithm>("Probe", "ROS;Second probe");
	EXPECT_EQ(factory.algorithmDescriptors().size(), before + 1);
	EXPECT_EQ(log.count("Algorithm already registered: ROS.Probe", Tessaryn::Log::Warning), 1u);

	auto algorithm = factory.instantiateAlgorithm("ROS.Probe", Tessaryn::DataList());
	ASSERT_TRUE(algorithm);
	EXPECT_EQ(algorithm->factoryInfo().id, "ROS.Probe");
	EXPECT_EQ(algorithm->factoryInfo().name, "Probe");
	Tessaryn::PointCloud cloud;
	// A non-empty list fails createCompatible, so instantiateAlgorithm returns null.
	EXPECT_FALSE(factory.instantiateAlgorithm("ROS.Probe", Tessaryn::DataList({&cloud})));
}

TEST_F(ROSFactoriesTest, ControllerFactoryGivesNothingForNullOrForeignAlgorithms)
{
	ROSControllerFactory factory;
	EXPECT_EQ(factory.groupName(), "ROS");
	// Both a null algorithm and one of no ROS class give null rather than some default panel.
	EXPECT_EQ(factory.create(nullptr), nullptr);
	ProbeAlgorithm probe;
	EXPECT_EQ(factory.create(&probe), nullptr);
}

TEST_F(ROSFactoriesTest, ControllerFactoryTestsItsClassesInTableOrder)
{
	using namespace Tessaryn::ROS;
	ROSControllerFactory factory;
	// The factory returns a raw pointer; the unique_ptr owns the panel, and reassigning it deletes
	// the previous one.
	const auto panelOf = [&](Tessaryn::Algorithm* algorithm) {
		return std::unique_ptr<Tessaryn::AlgorithmController>(factory.create(algorithm));
	};
	StreamAndBag streamAndBag;
	// Passed through its bag base, yet the stream panel must win: the factory tests the whole
	// object, not the pointer's static type.
	auto panel = panelOf(static_cast<ROSBagIoAlgorithm*>(&streamAndBag));
	EXPECT_TRUE(dynamic_cast<CreateROSStreamController*>(panel.get())) << "create-stream before bag";
	BagAndMaster bagAndMaster;
	panel = panelOf(static_cast<ROSMasterAlgorithm*>(&bagAndMaster));
	EXPECT_TRUE(dynamic_cast<ROSBagIoController*>(panel.get())) << "bag before master";
	MasterAndConnect masterAndConnect;
	panel = panelOf(static_cast<CreateMoveItControlStreamAlgorithm*>(&masterAndConnect));
	EXPECT_TRUE(dynamic_cast<ROSMasterController*>(panel.get())) << "master before connect-to-MoveIt";
	ConnectAndManage connectAndManage;
	panel = panelOf(static_cast<ManageMoveItControlStreamAlgorithm*>(&connectAndManage));
	EXPECT_TRUE(dynamic_cast<CreateMoveItControlStreamController*>(panel.get())) << "connect-to-MoveIt before manage-MoveIt";
	// Deletes the last panel before connectAndManage, declared after panel, is destroyed at the
	// end of scope.
	panel.reset();
}

TEST_F(ROSFactoriesTest, MasterAlgorithmIsCreatedForNoDataOnlyAndGetsItsPanel)
{
	ROSAlgorithmFactory factory;
	const auto* descriptor = factory.algorithmDescriptor("ROS.ROSMaster");
	ASSERT_NE(descriptor, nullptr);
	// The descriptor name is the menu path with ';' separators, while factoryInfo().name below
	// holds only its last part.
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
	// The panel refers back to the algorithm it was created for.
	EXPECT_EQ(controller->algorithm(), algorithm.get());
}
