/*
 * Holds a 3-vector in four doubles, where the fourth slot (w) is set to zero by the constructor
 * and setValue and is left alone by every arithmetic member. Members do the in-place and scalar
 * work, while the free operators build new vectors from the accessors. The tf2-prefixed free
 * functions forward to the members. distance, normalized and rotate are defined after the free
 * operators because they are written with binary minus, divide and plus.
 */
#pragma once

#include "tf2/LinearMath/Scalar.h"

namespace tf2
{
	/// A 3-vector; also the translation part of a transform.
	class Vector3
	{
	public:
		Vector3() = default;
		// w starts at zero here, and setValue resets it to zero as well.
		Vector3(tf2Scalar x, tf2Scalar y, tf2Scalar z) : m_floats{x, y, z, tf2Scalar(0)} {}

		const tf2Scalar& x() const { return m_floats[0]; }
		const tf2Scalar& y() const { return m_floats[1]; }
		const tf2Scalar& z() const { return m_floats[2]; }
		// Only setW changes this slot; the arithmetic, interpolation and equality members use just
		// the first three components.
		const tf2Scalar& w() const { return m_floats[3]; }
		const tf2Scalar& getX() const { return m_floats[0]; }
		const tf2Scalar& getY() const { return m_floats[1]; }
		const tf2Scalar& getZ() const { return m_floats[2]; }
		void setX(tf2Scalar x) { m_floats[0] = x; }
		void setY(tf2Scalar y) { m_floats[1] = y; }
		void setZ(tf2Scalar z) { m_floats[2] = z; }
		void setW(tf2Scalar w) { m_floats[3] = w; }
		void setValue(tf2Scalar x, tf2Scalar y, tf2Scalar z)
		{
			m_floats[0] = x;
			m_floats[1] = y;
			m_floats[2] = z;
			m_floats[3] = tf2Scalar(0);
		}
		void setZero() { setValue(0, 0, 0); }
		// Exact comparison. fuzzyZero tests the squared length instead, so (1e-8, 0, 0), with
		// squared length 1e-16 < 2.2e-16, counts as zero there but not here.
		bool isZero() const { return m_floats[0] == 0 && m_floats[1] == 0 && m_floats[2] == 0; }
		bool fuzzyZero() const { return length2() < TF2SIMD_EPSILON; }

		// No bounds check; index 3 reaches the w slot.
		tf2Scalar& operator[](int i) { return m_floats[i]; }
		const tf2Scalar& operator[](int i) const { return m_floats[i]; }
		// Exposes the whole four-element array, so callers can treat the vector as a C array of x,
		// y, z, w.
		operator tf2Scalar*() { return m_floats; }
		operator const tf2Scalar*() const { return m_floats; }

		Vector3& operator+=(const Vector3& v)
		{
			m_floats[0] += v.m_floats[0];
			m_floats[1] += v.m_floats[1];
			m_floats[2] += v.m_floats[2];
			return *this;
		}
		Vector3& operator-=(const Vector3& v)
		{
			m_floats[0] -= v.m_floats[0];
			m_floats[1] -= v.m_floats[1];
			m_floats[2] -= v.m_floats[2];
			return *this;
		}
		Vector3& operator*=(tf2Scalar s)
		{
			m_floats[0] *= s;
			m_floats[1] *= s;
			m_floats[2] *= s;
			return *this;
		}
		// Multiplies by the reciprocal; with IEEE doubles, s == 0 gives infinite or NaN
		// components.
		Vector3& operator/=(tf2Scalar s) { return *this *= tf2Scalar(1) / s; }
		Vector3& operator*=(const Vector3& v)
		{
			m_floats[0] *= v.m_floats[0];
			m_floats[1] *= v.m_floats[1];
			m_floats[2] *= v.m_floats[2];
			return *this;
		}

		tf2Scalar dot(const Vector3& v) const
		{
			return m_floats[0] * v.m_floats[0] + m_floats[1] * v.m_floats[1] + m_floats[2] * v.m_floats[2];
		}
		tf2Scalar length2() const { return dot(*this); }
		tf2Scalar length() const { return tf2Sqrt(length2()); }
		tf2Scalar distance2(const Vector3& v) const;
		tf2Scalar distance(const Vector3& v) const;
		// A zero vector has length 0, so every component becomes 0 * inf, which is NaN.
		Vector3& normalize() { return *this /= length(); }
		Vector3 normalized() const;
		Vector3 absolute() const { return Vector3(tf2Fabs(x()), tf2Fabs(y()), tf2Fabs(z())); }
		Vector3 cross(const Vector3& v) const
		{
			return Vector3(m_floats[1] * v.m_floats[2] - m_floats[2] * v.m_floats[1],
			               m_floats[2] * v.m_floats[0] - m_floats[0] * v.m_floats[2],
			               m_floats[0] * v.m_floats[1] - m_floats[1] * v.m_floats[0]);
		}
		tf2Scalar triple(const Vector3& v1, const Vector3& v2) const { return dot(v1.cross(v2)); }
		tf2Scalar angle(const Vector3& v) const
		{
			// Both squared lengths go under one square root, which saves a root. For (1,0,0) and
			// (0,2,0), s = 2, the dot product is 0 and the result is acos(0) = pi/2.
			const tf2Scalar s = tf2Sqrt(length2() * v.length2());
			return tf2Acos(dot(v) / s);
		}
		/// Rotation about a unit axis by an angle in radians (Rodrigues).
		Vector3 rotate(const Vector3& axis, tf2Scalar angle) const;
		// On ties the later axis wins: (1,1,1) gives 2, and (1,1,0) gives 2.
		int minAxis() const { return x() < y() ? (x() < z() ? 0 : 2) : (y() < z() ? 1 : 2); }
		// On ties the earlier axis wins: (1,1,1) gives 0.
		int maxAxis() const { return x() < y() ? (y() < z() ? 2 : 1) : (x() < z() ? 2 : 0); }

		// rt = 0 yields v0 and rt = 1 yields v1; values outside [0,1] extrapolate. From (0,0,0) to
		// (4,0,0) with rt = 0.25, the result is (1,0,0). w is left untouched.
		void setInterpolate3(const Vector3& v0, const Vector3& v1, tf2Scalar rt)
		{
			const tf2Scalar s = tf2Scalar(1) - rt;
			m_floats[0] = s * v0.m_floats[0] + rt * v1.m_floats[0];
			m_floats[1] = s * v0.m_floats[1] + rt * v1.m_floats[1];
			m_floats[2] = s * v0.m_floats[2] + rt * v1.m_floats[2];
		}
		Vector3 lerp(const Vector3& v, tf2Scalar t) const
		{
			Vector3 r;
			r.setInterpolate3(*this, v, t);
			return r;
		}

		// Exact comparison that ignores w.
		bool operator==(const Vector3& o) const
		{
			return m_floats[0] == o.m_floats[0] && m_floats[1] == o.m_floats[1] && m_floats[2] == o.m_floats[2];
		}
		bool operator!=(const Vector3& o) const { return !(*this == o); }

	private:
		// The in-class zero initializer is why the defaulted constructor yields the zero vector.
		tf2Scalar m_floats[4] = {0, 0, 0, 0};
	};

	inline Vector3 operator+(const Vector3& a, const Vector3& b)
	{
		return Vector3(a.x() + b.x(), a.y() + b.y(), a.z() + b.z());
	}
	inline Vector3 operator-(const Vector3& a, const Vector3& b)
	{
		return Vector3(a.x() - b.x(), a.y() - b.y(), a.z() - b.z());
	}
	inline Vector3 operator-(const Vector3& v)
	{
		return Vector3(-v.x(), -v.y(), -v.z());
	}
	// Component-wise product, not the dot product.
	inline Vector3 operator*(const Vector3& a, const Vector3& b)
	{
		return Vector3(a.x() * b.x(), a.y() * b.y(), a.z() * b.z());
	}
	inline Vector3 operator*(const Vector3& v, tf2Scalar s)
	{
		return Vector3(v.x() * s, v.y() * s, v.z() * s);
	}
	inline Vector3 operator*(tf2Scalar s, const Vector3& v)
	{
		return v * s;
	}
	inline Vector3 operator/(const Vector3& v, tf2Scalar s)
	{
		return v * (tf2Scalar(1) / s);
	}
	// Component-wise division; a zero component of b gives an infinite or NaN result in that slot.
	inline Vector3 operator/(const Vector3& a, const Vector3& b)
	{
		return Vector3(a.x() / b.x(), a.y() / b.y(), a.z() / b.z());
	}

	inline tf2Scalar tf2Dot(const Vector3& a, const Vector3& b)
	{
		return a.dot(b);
	}
	inline Vector3 tf2Cross(const Vector3& a, const Vector3& b)
	{
		return a.cross(b);
	}
	inline tf2Scalar tf2Distance(const Vector3& a, const Vector3& b)
	{
		return a.distance(b);
	}
	inline tf2Scalar tf2Distance2(const Vector3& a, const Vector3& b)
	{
		return a.distance2(b);
	}
	inline tf2Scalar tf2Angle(const Vector3& a, const Vector3& b)
	{
		return a.angle(b);
	}
	inline tf2Scalar tf2Triple(const Vector3& a, const Vector3& b, const Vector3& c)
	{
		return a.triple(b, c);
	}
	inline Vector3 lerp(const Vector3& a, const Vector3& b, tf2Scalar t)
	{
		return a.lerp(b, t);
	}

	inline tf2Scalar Vector3::distance2(const Vector3& v) const
	{
		// The sign of the difference does not matter, because only its squared length is used.
		return (v - *this).length2();
	}
	inline tf2Scalar Vector3::distance(const Vector3& v) const
	{
		return (v - *this).length();
	}
	inline Vector3 Vector3::normalized() const
	{
		return *this / length();
	}
	inline Vector3 Vector3::rotate(const Vector3& axis, tf2Scalar angle) const
	{
		// o is the part along the axis, x the part across it, and y is x turned a quarter turn
		// about the axis. The axis must be unit length for this split to hold. Example: (1,0,0)
		// about (0,0,1) by pi/2 gives o = 0, x = (1,0,0), y = (0,1,0), and the result is (0,1,0).
		const Vector3 o = axis * axis.dot(*this);
		const Vector3 x = *this - o;
		const Vector3 y = axis.cross(*this);
		return o + x * tf2Cos(angle) + y * tf2Sin(angle);
	}
} // namespace tf2
