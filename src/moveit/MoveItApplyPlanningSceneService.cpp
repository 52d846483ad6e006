/*
 * Forwards connect, disconnect and isConnected to the held service caller, and each answers false
 * while none is held. The client builds one ADD collision object as a planning-scene diff and
 * sends it on a std::async task, so the returned future carries the outcome.
 */
#include "moveit/MoveItApplyPlanningSceneService.h"

#include "communication/SimpleROSServiceCaller.h"
#include "runtime/ROSConversions.h"

#include <Tessaryn/Core/Log.h>

#include <moveit_msgs/srv/apply_planning_scene.hpp>

#include <Eigen/Geometry>

namespace Tessaryn::ROS
{
	namespace
	{
		const char* const kSceneServiceLog = "ApplyCollisionObjectServiceClient";
		using Service = moveit_msgs::srv::ApplyPlanningScene;
		using Caller = SimpleROSServiceCaller<Service>;
	}

	bool MoveitServiceCallerInheritanceHelper::connect() { return m_caller && m_caller->connect(); }
	bool MoveitServiceCallerInheritanceHelper::disconnect() { return m_caller && m_caller->disconnect(); }
	bool MoveitServiceCallerInheritanceHelper::isConnected() { return m_caller && m_caller->isConnected(); }
	MoveitServiceCallerInheritanceHelper::~MoveitServiceCallerInheritanceHelper() { m_caller.reset(); }

	ApplyCollisionObjectServiceClient::ApplyCollisionObjectServiceClient(const std::string& serviceName)
	{
		m_caller = std::make_unique<Caller>(serviceName, "moveit_msgs/ApplyPlanningScene");
	}

	ApplyCollisionObjectServiceClient::~ApplyCollisionObjectServiceClient() = default;

	// Box 3, sphere 1, cylinder and cone 2; any other type gives 0, which call refuses.
	size_t ApplyCollisionObjectServiceClient::dimensionCount(int primitiveType)
	{
		switch (primitiveType)
		{
			case shape_msgs::msg::SolidPrimitive::BOX: return 3;
			case shape_msgs::msg::SolidPrimitive::SPHERE: return 1;
			case shape_msgs::msg::SolidPrimitive::CYLINDER: return 2;
			case shape_msgs::msg::SolidPrimitive::CONE: return 2;
			default: return 0;
		}
	}

	std::future<bool> ApplyCollisionObjectServiceClient::call(
		int primitiveType, const std::vector<double>& dimensions, const Eigen::Matrix4d& pose, const std::string& id)
	{
		// The constructor always makes m_caller as a Caller, so this downcast holds. The task
		// copies its arguments but uses the client through this raw pointer.
		auto* caller = static_cast<Caller*>(m_caller.get());
		return std::async([caller, primitiveType, dimensions, pose, id]() -> bool {
			const size_t expected = dimensionCount(primitiveType);
			if (expected == 0 || dimensions.size() != expected)
			{
				Log::log(Log::Error, kSceneServiceLog, "Invalid size for the dim parameter");
				return false;
			}
			moveit_msgs::msg::CollisionObject object;
			object.header.frame_id = "tessaryn_world";
			object.pose = isom3ToROSPose(Eigen::Isometry3d(pose));
			object.id = id;
			shape_msgs::msg::SolidPrimitive primitive;
			primitive.type = static_cast<std::uint8_t>(primitiveType);
			// Millimetres become metres: a height of 250 is sent as 0.25.
			for (double d : dimensions)
				primitive.dimensions.push_back(d / 1000.0);
			object.primitives.push_back(primitive);
			// The primitive sits at the object's pose itself: an identity pose, since w=1 and the
			// rest stay zero.
			geometry_msgs::msg::Pose identity;
			identity.orientation.w = 1.0;
			object.primitive_poses.push_back(identity);
			object.operation = moveit_msgs::msg::CollisionObject::ADD;
			Service::Request request;
			request.scene.world.collision_objects.push_back(object);
			// As a diff the scene adds the object rather than being replaced by this message's
			// contents.
			request.scene.is_diff = true;
			auto response = caller->call(request);
			// A null response means the request could not be sent.
			if (!response)
				return false;
			if (response->wait_for(ResponseWait) != std::future_status::ready)
			{
				Log::log(Log::Error, kSceneServiceLog, "The planning scene did not answer in time");
				return false;
			}
			const auto answer = response->get();
			if (!answer.success)
				Log::log(Log::Warning, kSceneServiceLog, "The planning scene did not take the collision object " + id);
			return answer.success;
		});
	}

	std::future<bool> ApplyCollisionObjectServiceClient::addCylinder(
		double height, double radius, const Eigen::Matrix4d& pose, const std::string& id)
	{
		// A cylinder's dimensions go in height-then-radius order.
		return call(shape_msgs::msg::SolidPrimitive::CYLINDER, {height, radius}, pose, id);
	}
}
