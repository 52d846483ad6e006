#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tf2/buffer_core.h"

namespace tf2_test
{
	constexpr double kDeg = TF2SIMD_PI / 180.0;

	inline tf2::Quaternion yaw(double degrees)
	{
		return tf2::Quaternion(tf2::Vector3(0, 0, 1), degrees * kDeg);
	}

	/// Sets parent -> child at t seconds: translation, then a rotation about z in degrees.
	inline bool set(tf2::BufferCore& buffer, const std::string& parent, const std::string& child, double t, tf2::Vector3 translation,
	                double yawDegrees = 0, bool isStatic = false)
	{
		return buffer.setTransformImpl(yaw(yawDegrees), translation, parent, child, tf2::timeFromSec(t), "test_authority", isStatic);
	}

	/// Expects the looked-up transform to equal (translation, rotation about z).
	inline void expectTransform(const tf2::Quaternion& rotation, const tf2::Vector3& translation, const tf2::Vector3& expectedTranslation,
	                            double expectedYawDegrees)
	{
		EXPECT_NEAR(translation.x(), expectedTranslation.x(), 1e-9);
		EXPECT_NEAR(translation.y(), expectedTranslation.y(), 1e-9);
		EXPECT_NEAR(translation.z(), expectedTranslation.z(), 1e-9);
		EXPECT_NEAR(std::fabs(rotation.dot(yaw(expectedYawDegrees))), 1.0, 1e-9)
		    << "rotation " << rotation.x() << " " << rotation.y() << " " << rotation.z() << " " << rotation.w() << ", expected yaw "
		    << expectedYawDegrees;
	}
} // namespace tf2_test
