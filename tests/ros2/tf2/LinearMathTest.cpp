/*
 * Checks tf2's LinearMath types against rotations and transforms that are easy to work out by
 * hand. Angles are built as yaw quaternions about z. Rotations are compared with |dot| ≈ 1, so q
 * and -q count as equal. Parameterized tables cover slerp along the shorter arc and the agreement
 * of quaternion, matrix and roll-pitch-yaw forms, including half turns and the pitch
 * singularities.
 */
#include <gtest/gtest.h>

#include "tf2/LinearMath/Matrix3x3.h"
#include "tf2/LinearMath/Quaternion.h"
#include "tf2/LinearMath/Transform.h"
#include "tf2/LinearMath/Vector3.h"

namespace
{
	constexpr double kEps = 1e-12;
	// Multiplies degrees into radians, the unit that the quaternion and matrix constructors take.
	constexpr double kDeg = TF2SIMD_PI / 180.0;

	void expectVector(const tf2::Vector3& actual, const tf2::Vector3& expected, double eps = kEps)
	{
		EXPECT_NEAR(actual.x(), expected.x(), eps);
		EXPECT_NEAR(actual.y(), expected.y(), eps);
		EXPECT_NEAR(actual.z(), expected.z(), eps);
	}

	/// q and -q are the same rotation.
	void expectSameRotation(const tf2::Quaternion& actual, const tf2::Quaternion& expected, double eps = 1e-9)
	{
		// For unit quaternions |dot| is 1 exactly when they describe the same rotation, whatever
		// their signs.
		EXPECT_NEAR(std::fabs(actual.dot(expected)), 1.0, eps) << actual.x() << " " << actual.y() << " " << actual.z() << " " << actual.w();
	}

	tf2::Quaternion yaw(double degrees)
	{
		return tf2::Quaternion(tf2::Vector3(0, 0, 1), degrees * kDeg);
	}

	TEST(Quaternion, RotatesVectorsAsTheHamiltonProduct)
	{
		const tf2::Quaternion q = yaw(90);
		// A yaw of 90 maps (x, y) to (−y, x), so (1,2,3) goes to (−2,1,3) and z is unchanged.
		expectVector(tf2::quatRotate(q, tf2::Vector3(1, 2, 3)), tf2::Vector3(-2, 1, 3));
		// q * v * q^-1 through the generic products gives the same.
		const tf2::Quaternion r = q * tf2::Vector3(1, 2, 3) * q.inverse();
		expectVector(tf2::Vector3(r.x(), r.y(), r.z()), tf2::Vector3(-2, 1, 3));
		// Composition applies the right-hand rotation first.
		const tf2::Quaternion xThenZ = yaw(90) * tf2::Quaternion(tf2::Vector3(1, 0, 0), 90 * kDeg);
		expectVector(tf2::quatRotate(xThenZ, tf2::Vector3(0, 1, 0)), tf2::Vector3(0, 0, 1));
	}

	struct SlerpCase
	{
		double fromYaw;
		double toYaw;
		double t;
		double expectedYaw;
	};

	class Slerp : public ::testing::TestWithParam<SlerpCase>
	{
	};

	TEST_P(Slerp, FollowsTheShorterArc)
	{
		const SlerpCase c = GetParam();
		expectSameRotation(tf2::slerp(yaw(c.fromYaw), yaw(c.toYaw), c.t), yaw(c.expectedYaw));
	}

	INSTANTIATE_TEST_SUITE_P(Cases, Slerp,
	                         ::testing::Values(SlerpCase{0, 90, 0.5, 45}, SlerpCase{0, 90, 0.0, 0}, SlerpCase{0, 90, 1.0, 90},
	                                           SlerpCase{0, 90, 0.25, 22.5},
	                                           // 170 to -170 is 20 degrees through 180, not 340 through 0.
	                                           SlerpCase{170, -170, 0.5, 180}, SlerpCase{10, 10, 0.7, 10},
	                                           SlerpCase{0, 1e-7, 0.5, 0.5e-7}));

	TEST(Quaternion, SlerpOfNegatedEndpointIsTheSameRotation)
	{
		const tf2::Quaternion a = yaw(20);
		const tf2::Quaternion b = yaw(80);
		// a·(−b) is negative, so slerp must flip one end to take the 30-degree arc; without the
		// flip the midpoint would lie on the long way round.
		expectSameRotation(tf2::slerp(a, -b, 0.5), yaw(50));
	}

	TEST(Quaternion, AxisAngleAndRpy)
	{
		tf2::Quaternion q;
		q.setRPY(0, 0, 90 * kDeg);
		expectSameRotation(q, yaw(90));
		EXPECT_NEAR(q.getAngle(), 90 * kDeg, kEps);
		expectVector(q.getAxis(), tf2::Vector3(0, 0, 1));
		// A default-constructed quaternion must compare equal to the identity.
		EXPECT_EQ(tf2::Quaternion(), tf2::Quaternion::getIdentity());
	}

	struct RpyCase
	{
		double roll, pitch, yaw;
	};

	class MatrixRpy : public ::testing::TestWithParam<RpyCase>
	{
	};

	// The matrix built from the quaternion must match the one built from the angles, row by row.
	// The angles read back by getRPY are checked by rebuilding a matrix rather than by comparing
	// angles, since at the pitch singularities and at half turns several angle triples give the
	// same rotation.
	TEST_P(MatrixRpy, QuaternionMatrixAndAnglesAgree)
	{
		const RpyCase c = GetParam();
		tf2::Quaternion q;
		q.setRPY(c.roll, c.pitch, c.yaw);
		tf2::Matrix3x3 fromAngles;
		fromAngles.setRPY(c.roll, c.pitch, c.yaw);
		const tf2::Matrix3x3 fromQuaternion(q);
		for (int r = 0; r < 3; ++r)
		{
			expectVector(fromQuaternion[r], fromAngles[r], 1e-12);
		}
		tf2::Quaternion back;
		fromAngles.getRotation(back);
		expectSameRotation(back, q);
		double roll = 0, pitch = 0, yawOut = 0;
		fromAngles.getRPY(roll, pitch, yawOut);
		tf2::Matrix3x3 again;
		again.setRPY(roll, pitch, yawOut);
		for (int r = 0; r < 3; ++r)
		{
			// A looser tolerance here, since reading angles back near pitch ±90° loses precision.
			expectVector(again[r], fromAngles[r], 1e-9);
		}
	}

	// Includes half turns (negative trace) and the pitch singularities.
	INSTANTIATE_TEST_SUITE_P(Angles, MatrixRpy,
	                         ::testing::Values(RpyCase{0, 0, 0}, RpyCase{0.1, 0.2, 0.3}, RpyCase{TF2SIMD_PI, 0, 0},
	                                           RpyCase{0, TF2SIMD_PI, 0}, RpyCase{0, 0, TF2SIMD_PI}, RpyCase{-2.5, 1.2, 3.0},
	                                           RpyCase{0.4, TF2SIMD_HALF_PI, 0.3}, RpyCase{0.4, -TF2SIMD_HALF_PI, -0.3}));

	TEST(Matrix3x3, InverseAndDeterminant)
	{
		// Determinant worked out: 2·(3·1 − 0) + 1·(0 − 3·1) = 3.
		const tf2::Matrix3x3 m(2, 0, 1, 0, 3, 0, 1, 0, 1);
		EXPECT_NEAR(m.determinant(), 3.0, kEps);
		const tf2::Matrix3x3 product = m * m.inverse();
		for (int r = 0; r < 3; ++r)
		{
			expectVector(product[r], tf2::Matrix3x3::getIdentity()[r]);
		}
	}

	TEST(Transform, ComposesAndInverts)
	{
		const tf2::Transform a(yaw(90), tf2::Vector3(1, 0, 0));
		const tf2::Transform b(yaw(-45), tf2::Vector3(0, 2, 0));
		const tf2::Vector3 p(0.5, -1, 2);
		// a*b applies b first, so (a*b)(p) must equal a(b(p)); inverseTimes(b) stands for a⁻¹·b.
		expectVector((a * b)(p), a(b(p)));
		expectVector(a.inverse()(a(p)), p);
		expectVector(a.inverseTimes(b)(p), a.inverse()(b(p)));
		tf2::Transform c = a;
		c *= b;
		expectVector(c(p), a(b(p)));
		// The yaws add: 90 − 45 = 45.
		expectSameRotation(c.getRotation(), yaw(45));
		// (1,0,0) rotated by 90 gives (0,1,0), and adding a's origin (1,0,0) gives (1,1,0).
		expectVector(a(tf2::Vector3(1, 0, 0)), tf2::Vector3(1, 1, 0));
	}
} // namespace
