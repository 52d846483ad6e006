#pragma once

#include <cmath>

// Global macros, as code written against tf2 expects them.
#define TF2SIMD_PI (3.1415926535897932384626433832795029)
#define TF2SIMD_2_PI (2.0 * TF2SIMD_PI)
#define TF2SIMD_HALF_PI (TF2SIMD_PI * 0.5)
#define TF2SIMD_RADS_PER_DEG (TF2SIMD_2_PI / 360.0)
#define TF2SIMD_DEGS_PER_RAD (360.0 / TF2SIMD_2_PI)
#define TF2SIMD_EPSILON (2.2204460492503131e-16)

namespace tf2
{
	/// tf2's linear algebra works in double precision.
	using tf2Scalar = double;

	inline tf2Scalar tf2Sqrt(tf2Scalar x)
	{
		return std::sqrt(x);
	}
	inline tf2Scalar tf2Fabs(tf2Scalar x)
	{
		return std::fabs(x);
	}
	inline tf2Scalar tf2Cos(tf2Scalar x)
	{
		return std::cos(x);
	}
	inline tf2Scalar tf2Sin(tf2Scalar x)
	{
		return std::sin(x);
	}
	inline tf2Scalar tf2Tan(tf2Scalar x)
	{
		return std::tan(x);
	}
	inline tf2Scalar tf2Atan2(tf2Scalar y, tf2Scalar x)
	{
		return std::atan2(y, x);
	}
	inline tf2Scalar tf2Pow(tf2Scalar x, tf2Scalar y)
	{
		return std::pow(x, y);
	}

	/// acos and asin clamped to their domain, so rounding just past +-1 gives no NaN.
	inline tf2Scalar tf2Acos(tf2Scalar x)
	{
		return std::acos(x < tf2Scalar(-1) ? tf2Scalar(-1) : (x > tf2Scalar(1) ? tf2Scalar(1) : x));
	}
	inline tf2Scalar tf2Asin(tf2Scalar x)
	{
		return std::asin(x < tf2Scalar(-1) ? tf2Scalar(-1) : (x > tf2Scalar(1) ? tf2Scalar(1) : x));
	}

	inline bool tf2FuzzyZero(tf2Scalar x)
	{
		return tf2Fabs(x) < TF2SIMD_EPSILON;
	}
	inline tf2Scalar tf2Radians(tf2Scalar x)
	{
		return x * TF2SIMD_PI / tf2Scalar(180);
	}
	inline tf2Scalar tf2Degrees(tf2Scalar x)
	{
		return x * tf2Scalar(180) / TF2SIMD_PI;
	}
} // namespace tf2
