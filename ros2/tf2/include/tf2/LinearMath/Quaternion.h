#pragma once

#include "tf2/LinearMath/Scalar.h"
#include "tf2/LinearMath/Vector3.h"

namespace tf2
{
	/// A rotation quaternion (x, y, z, w); Hamilton product, w last as in ROS messages.
	class Quaternion
	{
	public:
		/// The identity rotation.
		Quaternion() = default;
		Quaternion(tf2Scalar x, tf2Scalar y, tf2Scalar z, tf2Scalar w) : m_x(x), m_y(y), m_z(z), m_w(w) {}
		/// Rotation about an axis (need not be unit length) by an angle in radians.
		Quaternion(const Vector3& axis, tf2Scalar angle) { setRotation(axis, angle); }

		const tf2Scalar& x() const { return m_x; }
		const tf2Scalar& y() const { return m_y; }
		const tf2Scalar& z() const { return m_z; }
		const tf2Scalar& w() const { return m_w; }
		const tf2Scalar& getX() const { return m_x; }
		const tf2Scalar& getY() const { return m_y; }
		const tf2Scalar& getZ() const { return m_z; }
		const tf2Scalar& getW() const { return m_w; }
		void setX(tf2Scalar x) { m_x = x; }
		void setY(tf2Scalar y) { m_y = y; }
		void setZ(tf2Scalar z) { m_z = z; }
		void setW(tf2Scalar w) { m_w = w; }
		void setValue(tf2Scalar x, tf2Scalar y, tf2Scalar z, tf2Scalar w)
		{
			m_x = x;
			m_y = y;
			m_z = z;
			m_w = w;
		}

		void setRotation(const Vector3& axis, tf2Scalar angle)
		{
			const tf2Scalar s = tf2Sin(angle * tf2Scalar(0.5)) / axis.length();
			setValue(axis.x() * s, axis.y() * s, axis.z() * s, tf2Cos(angle * tf2Scalar(0.5)));
		}
		/// Roll about X, then pitch about Y, then yaw about Z, all about fixed axes.
		void setRPY(tf2Scalar roll, tf2Scalar pitch, tf2Scalar yaw);
		/// Yaw about Y, pitch about X, roll about Z (the older Euler convention of this class).
		void setEuler(tf2Scalar yaw, tf2Scalar pitch, tf2Scalar roll);

		Quaternion& operator+=(const Quaternion& q)
		{
			setValue(m_x + q.m_x, m_y + q.m_y, m_z + q.m_z, m_w + q.m_w);
			return *this;
		}
		Quaternion& operator-=(const Quaternion& q)
		{
			setValue(m_x - q.m_x, m_y - q.m_y, m_z - q.m_z, m_w - q.m_w);
			return *this;
		}
		Quaternion& operator*=(tf2Scalar s)
		{
			setValue(m_x * s, m_y * s, m_z * s, m_w * s);
			return *this;
		}
		Quaternion& operator/=(tf2Scalar s) { return *this *= tf2Scalar(1) / s; }
		/// this = this * q: q's rotation applied first.
		Quaternion& operator*=(const Quaternion& q)
		{
			setValue(m_w * q.m_x + m_x * q.m_w + m_y * q.m_z - m_z * q.m_y, m_w * q.m_y + m_y * q.m_w + m_z * q.m_x - m_x * q.m_z,
			         m_w * q.m_z + m_z * q.m_w + m_x * q.m_y - m_y * q.m_x, m_w * q.m_w - m_x * q.m_x - m_y * q.m_y - m_z * q.m_z);
			return *this;
		}

		tf2Scalar dot(const Quaternion& q) const { return m_x * q.m_x + m_y * q.m_y + m_z * q.m_z + m_w * q.m_w; }
		tf2Scalar length2() const { return dot(*this); }
		tf2Scalar length() const { return tf2Sqrt(length2()); }
		Quaternion& normalize() { return *this /= length(); }
		Quaternion normalized() const
		{
			Quaternion q(*this);
			return q.normalize();
		}

		/// Half the angle between the two rotations.
		tf2Scalar angle(const Quaternion& q) const { return tf2Acos(dot(q) / tf2Sqrt(length2() * q.length2())); }
		/// The angle between the two rotations along the shorter way.
		tf2Scalar angleShortestPath(const Quaternion& q) const
		{
			const tf2Scalar s = tf2Sqrt(length2() * q.length2());
			const tf2Scalar d = dot(q);
			return tf2Acos((d < 0 ? -d : d) / s) * tf2Scalar(2);
		}
		tf2Scalar getAngle() const { return tf2Scalar(2) * tf2Acos(m_w); }
		tf2Scalar getAngleShortestPath() const { return tf2Scalar(2) * tf2Acos(m_w < 0 ? -m_w : m_w); }
		Vector3 getAxis() const
		{
			const tf2Scalar s2 = tf2Scalar(1) - m_w * m_w;
			if (s2 < tf2Scalar(10) * TF2SIMD_EPSILON)
			{
				return Vector3(1, 0, 0);
			}
			const tf2Scalar s = tf2Scalar(1) / tf2Sqrt(s2);
			return Vector3(m_x * s, m_y * s, m_z * s);
		}

		/// The conjugate, which is the inverse rotation for a unit quaternion.
		Quaternion inverse() const { return Quaternion(-m_x, -m_y, -m_z, m_w); }
		Quaternion operator-() const { return Quaternion(-m_x, -m_y, -m_z, -m_w); }
		Quaternion operator+(const Quaternion& q) const { return Quaternion(m_x + q.m_x, m_y + q.m_y, m_z + q.m_z, m_w + q.m_w); }
		Quaternion operator-(const Quaternion& q) const { return Quaternion(m_x - q.m_x, m_y - q.m_y, m_z - q.m_z, m_w - q.m_w); }
		Quaternion operator*(tf2Scalar s) const { return Quaternion(m_x * s, m_y * s, m_z * s, m_w * s); }
		Quaternion operator/(tf2Scalar s) const { return *this * (tf2Scalar(1) / s); }
		Quaternion farthest(const Quaternion& q) const
		{
			const Quaternion diff = *this - q;
			const Quaternion sum = *this + q;
			return diff.dot(diff) > sum.dot(sum) ? q : -q;
		}
		Quaternion nearest(const Quaternion& q) const
		{
			const Quaternion diff = *this - q;
			const Quaternion sum = *this + q;
			return diff.dot(diff) < sum.dot(sum) ? q : -q;
		}

		/// Spherical interpolation towards q along the shorter arc; t = 0 gives this, t = 1 gives q.
		Quaternion slerp(const Quaternion& q, tf2Scalar t) const;

		bool operator==(const Quaternion& q) const { return m_x == q.m_x && m_y == q.m_y && m_z == q.m_z && m_w == q.m_w; }
		bool operator!=(const Quaternion& q) const { return !(*this == q); }

		static const Quaternion& getIdentity()
		{
			static const Quaternion identity(0, 0, 0, 1);
			return identity;
		}

	private:
		tf2Scalar m_x = 0;
		tf2Scalar m_y = 0;
		tf2Scalar m_z = 0;
		tf2Scalar m_w = 1;
	};

	inline Quaternion operator*(const Quaternion& a, const Quaternion& b)
	{
		Quaternion r(a);
		return r *= b;
	}
	/// The product with the pure quaternion (v, 0).
	inline Quaternion operator*(const Quaternion& q, const Vector3& v)
	{
		return Quaternion(q.w() * v.x() + q.y() * v.z() - q.z() * v.y(), q.w() * v.y() + q.z() * v.x() - q.x() * v.z(),
		                  q.w() * v.z() + q.x() * v.y() - q.y() * v.x(), -q.x() * v.x() - q.y() * v.y() - q.z() * v.z());
	}
	inline Quaternion operator*(const Vector3& v, const Quaternion& q)
	{
		return Quaternion(v.x() * q.w() + v.y() * q.z() - v.z() * q.y(), v.y() * q.w() + v.z() * q.x() - v.x() * q.z(),
		                  v.z() * q.w() + v.x() * q.y() - v.y() * q.x(), -v.x() * q.x() - v.y() * q.y() - v.z() * q.z());
	}
	inline Quaternion operator*(tf2Scalar s, const Quaternion& q)
	{
		return q * s;
	}

	inline tf2Scalar dot(const Quaternion& a, const Quaternion& b)
	{
		return a.dot(b);
	}
	inline tf2Scalar length(const Quaternion& q)
	{
		return q.length();
	}
	inline tf2Scalar angle(const Quaternion& a, const Quaternion& b)
	{
		return a.angle(b);
	}
	inline tf2Scalar angleShortestPath(const Quaternion& a, const Quaternion& b)
	{
		return a.angleShortestPath(b);
	}
	inline Quaternion inverse(const Quaternion& q)
	{
		return q.inverse();
	}
	inline Quaternion slerp(const Quaternion& a, const Quaternion& b, tf2Scalar t)
	{
		return a.slerp(b, t);
	}

	/// v rotated by the unit quaternion q (q v q*), without building the intermediate products.
	inline Vector3 quatRotate(const Quaternion& q, const Vector3& v)
	{
		const Vector3 u(q.x(), q.y(), q.z());
		const Vector3 t = tf2Scalar(2) * u.cross(v);
		return v + q.w() * t + u.cross(t);
	}

	/// The shortest rotation taking direction v0 to direction v1 (both unit length).
	inline Quaternion shortestArcQuat(const Vector3& v0, const Vector3& v1)
	{
		const Vector3 c = v0.cross(v1);
		const tf2Scalar d = v0.dot(v1);
		if (d < -1.0 + TF2SIMD_EPSILON)
		{
			// Opposite directions: any axis perpendicular to v0 will do.
			Vector3 axis = Vector3(1, 0, 0).cross(v0);
			if (axis.length2() < TF2SIMD_EPSILON)
			{
				axis = Vector3(0, 1, 0).cross(v0);
			}
			axis.normalize();
			return Quaternion(axis.x(), axis.y(), axis.z(), 0);
		}
		const tf2Scalar s = tf2Sqrt((1.0 + d) * 2.0);
		const tf2Scalar rs = 1.0 / s;
		return Quaternion(c.x() * rs, c.y() * rs, c.z() * rs, s * 0.5);
	}
	inline Quaternion shortestArcQuatNormalize2(Vector3& v0, Vector3& v1)
	{
		v0.normalize();
		v1.normalize();
		return shortestArcQuat(v0, v1);
	}

	inline void Quaternion::setRPY(tf2Scalar roll, tf2Scalar pitch, tf2Scalar yaw)
	{
		const tf2Scalar cr = tf2Cos(roll * 0.5), sr = tf2Sin(roll * 0.5);
		const tf2Scalar cp = tf2Cos(pitch * 0.5), sp = tf2Sin(pitch * 0.5);
		const tf2Scalar cy = tf2Cos(yaw * 0.5), sy = tf2Sin(yaw * 0.5);
		// qz(yaw) * qy(pitch) * qx(roll)
		setValue(sr * cp * cy - cr * sp * sy, cr * sp * cy + sr * cp * sy, cr * cp * sy - sr * sp * cy, cr * cp * cy + sr * sp * sy);
	}

	inline void Quaternion::setEuler(tf2Scalar yaw, tf2Scalar pitch, tf2Scalar roll)
	{
		// qy(yaw) * qx(pitch) * qz(roll)
		*this = Quaternion(Vector3(0, 1, 0), yaw) * Quaternion(Vector3(1, 0, 0), pitch) * Quaternion(Vector3(0, 0, 1), roll);
	}

	inline Quaternion Quaternion::slerp(const Quaternion& q, tf2Scalar t) const
	{
		tf2Scalar d = dot(q);
		// q and -q are the same rotation; going through the one nearer to this takes the shorter arc.
		Quaternion end = d < 0 ? -q : q;
		d = d < 0 ? -d : d;
		const tf2Scalar theta = tf2Acos(d);
		const tf2Scalar sinTheta = tf2Sin(theta);
		if (sinTheta < tf2Scalar(1e-6))
		{
			// Nearly equal: linear interpolation is exact to rounding and avoids dividing by ~0.
			Quaternion r = *this * (tf2Scalar(1) - t) + end * t;
			return r.normalize();
		}
		const tf2Scalar s0 = tf2Sin((tf2Scalar(1) - t) * theta) / sinTheta;
		const tf2Scalar s1 = tf2Sin(t * theta) / sinTheta;
		return *this * s0 + end * s1;
	}
} // namespace tf2
