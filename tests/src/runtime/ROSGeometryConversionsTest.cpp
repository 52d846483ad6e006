/*
 * Tests conversions between ROS Pose and Transform messages, in metres with x, y, z, w
 * quaternions, and Eigen isometries in millimetres. Message-to-isometry cases run through both
 * message forms, using a helper that copies a pose into a transform. The unchecked forms use the
 * quaternion as sent. The try forms return nothing and log one error line per call for a
 * non-finite field or a zero-length quaternion. The reverse direction covers unit conversion,
 * quaternion extraction at a half turn, and a full round trip.
 */
#include "runtime/ROSConversions.h"

#include <Tessaryn/Core/Log.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace Tessaryn::ROS
{
	namespace
	{
		// Arguments are the position, then the quaternion in x, y, z, w order, matching the
		// message fields.
		geometry_msgs::msg::Pose makePose(double px, double py, double pz, double qx, double qy, double qz, double qw)
		{
			geometry_msgs::msg::Pose pose;
			pose.position.x = px;
			pose.position.y = py;
			pose.position.z = pz;
			pose.orientation.x = qx;
			pose.orientation.y = qy;
			pose.orientation.z = qz;
			pose.orientation.w = qw;
			return pose;
		}

		// Copies field by field so the transform form gets the same input as the pose form.
		geometry_msgs::msg::Transform toTransform(const geometry_msgs::msg::Pose& pose)
		{
			geometry_msgs::msg::Transform transform;
			transform.translation.x = pose.position.x;
			transform.translation.y = pose.position.y;
			transform.translation.z = pose.position.z;
			transform.rotation = pose.orientation;
			return transform;
		}

		// Every message-to-isometry case runs through both the pose and the transform form.
		void expectBothForms(const geometry_msgs::msg::Pose& pose, const Eigen::Matrix4d& expected)
		{
			// On failure, the produced matrix is printed.
			EXPECT_TRUE(rosPoseToIsom3(pose).matrix().isApprox(expected, 1e-12)) << rosPoseToIsom3(pose).matrix();
			EXPECT_TRUE(rosTransformToIsom3(toTransform(pose)).matrix().isApprox(expected, 1e-12));
		}

		Eigen::Matrix4d withTranslation(const Eigen::Matrix3d& rotation, const Eigen::Vector3d& translation)
		{
			Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
			m.topLeftCorner<3, 3>() = rotation;
			m.topRightCorner<3, 1>() = translation;
			return m;
		}

		TEST(ROSGeometryConversions, MetresBecomeMillimetres)
		{
			// Each metre becomes 1000 millimetres.
			expectBothForms(makePose(1, 2, 3, 0, 0, 0, 1), withTranslation(Eigen::Matrix3d::Identity(), {1000, 2000, 3000}));
		}

		TEST(ROSGeometryConversions, QuaternionsAreUsedWithoutNormalising)
		{
			// The all-zero quaternion of a default message gives the identity.
			expectBothForms(geometry_msgs::msg::Pose(), Eigen::Matrix4d::Identity());

			Eigen::Matrix3d nonUnit;
			// Traced for x, y, z, w = 0, 0, 1, 1 without normalising: the top row is 1 - 2(y² +
			// z²) = -1 and 2(xy - zw) = -2. The second row is 2(xy + zw) = 2 and 1 - 2(x² + z²) =
			// -1, and the last corner is 1 - 2(x² + y²) = 1. Normalising first would give a pure
			// rotation instead.
			nonUnit << -1, -2, 0, 2, -1, 0, 0, 0, 1;
			expectBothForms(makePose(0, 0, 0, 0, 0, 1, 1), withTranslation(nonUnit, Eigen::Vector3d::Zero()));
		}

		TEST(ROSGeometryConversions, QuaternionFieldsAreReadInXyzwOrder)
		{
			// 90 degrees about z: x, y, z, w = 0, 0, sin 45, cos 45.
			const double s = std::sqrt(0.5);
			Eigen::Matrix3d aboutZ;
			// With z = w = s and s² = 0.5, the first two diagonal entries are 1 - 2s² = 0, and the
			// entries beside them are -2s² = -1 above and +2s² = 1 below.
			aboutZ << 0, -1, 0, 1, 0, 0, 0, 0, 1;
			expectBothForms(makePose(0, 0, 0, 0, 0, s, s), withTranslation(aboutZ, Eigen::Vector3d::Zero()));

			// 180 degrees about y: only y set.
			expectBothForms(makePose(0, 0, 0, 0, 1, 0, 0), withTranslation(Eigen::Vector3d(-1, 1, -1).asDiagonal(), Eigen::Vector3d::Zero()));
		}

		TEST(ROSGeometryConversions, IsometryToMessage)
		{
			Eigen::Isometry3d t = Eigen::Isometry3d::Identity();
			t.translation() = Eigen::Vector3d(1000, -500, 0);
			// 1000 and -500 millimetres become 1.0 and -0.5 metres, and the identity rotation
			// gives exactly w = 1.
			const auto pose = isom3ToROSPose(t);
			EXPECT_DOUBLE_EQ(pose.position.x, 1.0);
			EXPECT_DOUBLE_EQ(pose.position.y, -0.5);
			EXPECT_DOUBLE_EQ(pose.position.z, 0.0);
			EXPECT_EQ(pose.orientation.x, 0.0);
			EXPECT_EQ(pose.orientation.y, 0.0);
			EXPECT_EQ(pose.orientation.z, 0.0);
			EXPECT_EQ(pose.orientation.w, 1.0);

			const auto transform = isom3ToROSTransform(t);
			EXPECT_DOUBLE_EQ(transform.translation.x, 1.0);
			EXPECT_DOUBLE_EQ(transform.translation.y, -0.5);
			EXPECT_EQ(transform.rotation.w, 1.0);
		}

		TEST(ROSGeometryConversions, HalfTurnTakesTheLargestDiagonalBranch)
		{
			Eigen::Isometry3d t = Eigen::Isometry3d::Identity();
			// The largest diagonal entry is the first, 1, so x = √(1 + 1 + 1 + 1)/2 = 1, while w =
			// √(1 + trace)/2 = 0.
			t.linear() = Eigen::Vector3d(1, -1, -1).asDiagonal(); // 180 degrees about x, trace -1
			for (const auto& q : {isom3ToROSPose(t).orientation, isom3ToROSTransform(t).rotation})
			{
				EXPECT_DOUBLE_EQ(q.x, 1.0);
				EXPECT_DOUBLE_EQ(q.y, 0.0);
				EXPECT_DOUBLE_EQ(q.z, 0.0);
				EXPECT_DOUBLE_EQ(q.w, 0.0);
			}
		}

		TEST(ROSGeometryConversions, RoundTripKeepsTheTransform)
		{
			Eigen::Isometry3d t = Eigen::Isometry3d::Identity();
			// An arbitrary angle about a normalised skewed axis, with translations from tens to
			// thousands, must survive both round trips within 1e-12.
			t.linear() = Eigen::AngleAxisd(2.5, Eigen::Vector3d(1, -2, 0.5).normalized()).toRotationMatrix();
			t.translation() = Eigen::Vector3d(12.5, -300, 4000);
			EXPECT_TRUE(rosPoseToIsom3(isom3ToROSPose(t)).isApprox(t, 1e-12));
			EXPECT_TRUE(rosTransformToIsom3(isom3ToROSTransform(t)).isApprox(t, 1e-12));
		}

		class NonFiniteValues : public ::testing::TestWithParam<int>
		{
		};

		TEST_P(NonFiniteValues, AreRefusedFromPeers)
		{
			for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()})
			{
				double values[7] = {1, 2, 3, 0, 0, 0, 1};
				// The parameter picks which of the seven fields gets NaN or infinity: positions 0
				// to 2, then the quaternion 3 to 6.
				values[GetParam()] = bad;
				const auto pose = makePose(values[0], values[1], values[2], values[3], values[4], values[5], values[6]);
				Log::CapturingSink log;
				EXPECT_FALSE(tryRosPoseToIsom3(pose));
				EXPECT_FALSE(tryRosTransformToIsom3(toTransform(pose)));
				// Each checked form logs exactly one error line for its call.
				EXPECT_EQ(log.count("Invalid pose in message", Log::Error), 1u);
				EXPECT_EQ(log.count("Invalid transform in message", Log::Error), 1u);
			}
		}

		INSTANTIATE_TEST_SUITE_P(ROSGeometryConversions, NonFiniteValues, ::testing::Range(0, 7));

		std::vector<std::string> texts(const Log::CapturingSink& log)
		{
			std::vector<std::string> out;
			for (const auto& r : log.records())
				out.push_back(r.text);
			return out;
		}

		struct QuaternionCase
		{
			const char* name;
			double x, y, z, w;
			bool accepted;
		};

		class PeerQuaternions : public ::testing::TestWithParam<QuaternionCase>
		{
		};

		// A quaternion of zero length is no rotation: the checked forms drop it with one line
		// instead of taking it for the identity; any other length is used as it stands.
		TEST_P(PeerQuaternions, ZeroLengthIsRefusedOtherLengthsStayAsSent)
		{
			const auto& c = GetParam();
			const auto pose = makePose(1, 2, 3, c.x, c.y, c.z, c.w);
			Log::CapturingSink log;
			const auto fromPose = tryRosPoseToIsom3(pose);
			const auto fromTransform = tryRosTransformToIsom3(toTransform(pose));
			ASSERT_EQ(fromPose.has_value(), c.accepted);
			ASSERT_EQ(fromTransform.has_value(), c.accepted);
			if (c.accepted)
			{
				EXPECT_TRUE(fromPose->isApprox(rosPoseToIsom3(pose)));
				// The transform result is compared with the pose conversion, since both forms must
				// agree.
				EXPECT_TRUE(fromTransform->isApprox(rosPoseToIsom3(pose)));
				EXPECT_TRUE(log.records().empty());
			}
			else
			{
				EXPECT_EQ(texts(log), (std::vector<std::string>{"Invalid pose in message: orientation quaternion of zero length",
										  "Invalid transform in message: rotation quaternion of zero length"}));
			}
		}

		// Squaring 1e-200 gives 1e-400, below the smallest positive double, so the computed length
		// comes out zero although the fields are not zero. In tiny_but_not_zero, 1e-100 squares to
		// 1e-200, which is still representable, so that quaternion is kept.
		INSTANTIATE_TEST_SUITE_P(ROSGeometryConversions, PeerQuaternions,
			::testing::Values(QuaternionCase{"all_zero", 0, 0, 0, 0, false},
				QuaternionCase{"length_underflows_to_zero", 1e-200, 0, 0, -1e-200, false},
				QuaternionCase{"unit", 0, 0, 0, 1, true},
				QuaternionCase{"not_normalised", 0, 0, 1, 1, true},
				QuaternionCase{"tiny_but_not_zero", 0, 1e-100, 0, 0, true}),
			[](const ::testing::TestParamInfo<QuaternionCase>& info) { return info.param.name; });

		TEST(ROSGeometryConversions, FiniteValuesPassTheCheckedForms)
		{
			Log::CapturingSink log;
			const auto pose = makePose(1, 2, 3, 0, 0, 1, 1);
			ASSERT_TRUE(tryRosPoseToIsom3(pose));
			// For valid input, the checked form equals the unchecked one and logs nothing.
			EXPECT_TRUE(tryRosPoseToIsom3(pose)->isApprox(rosPoseToIsom3(pose)));
			ASSERT_TRUE(tryRosTransformToIsom3(toTransform(pose)));
			EXPECT_TRUE(log.records().empty());
		}
	}
}
