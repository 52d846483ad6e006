#pragma once

#include "communication/SimpleROSInterfaces.h"

#include <Eigen/Core>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

namespace Tessaryn::ROS
{
	/// Offers a held service caller's connect, disconnect and isConnected.
	class MoveitServiceCallerInheritanceHelper : public SimpleROSServiceServerInterface
	{
	public:
		bool connect() override;
		bool disconnect() override;
		bool isConnected() override;
		~MoveitServiceCallerInheritanceHelper() override;

	protected:
		std::unique_ptr<SimpleROSServiceCallerInterface> m_caller;
	};

	/// Adds solid primitives as collision objects to MoveIt's planning scene through a
	/// moveit_msgs/ApplyPlanningScene service. For other plug-ins.
	class ApplyCollisionObjectServiceClient : public MoveitServiceCallerInheritanceHelper
	{
	public:
		/// How long one call waits for the service's answer before it yields false.
		static constexpr std::chrono::seconds ResponseWait{10};

		explicit ApplyCollisionObjectServiceClient(const std::string& serviceName);
		~ApplyCollisionObjectServiceClient() override;

		/// Adds a primitive of `primitiveType` (shape_msgs/SolidPrimitive numbering) with its
		/// dimensions in millimetres at `pose` (millimetres), frame "tessaryn_world". The future
		/// yields whether the planning scene took it (the answer's `success`); false for a
		/// wrong number of dimensions, when not connected, or without an answer in time. A
		/// failed send is rethrown by `get()`. The client must outlive the future.
		std::future<bool> call(int primitiveType, const std::vector<double>& dimensions, const Eigen::Matrix4d& pose,
			const std::string& id);
		/// A cylinder (type 3) of that height and radius.
		std::future<bool> addCylinder(double height, double radius, const Eigen::Matrix4d& pose, const std::string& id);

		/// Number of dimensions of a primitive type, or 0 for an unknown type.
		static size_t dimensionCount(int primitiveType);
	};
}
