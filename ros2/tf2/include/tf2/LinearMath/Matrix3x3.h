/*
 * A 3x3 matrix held as three row vectors and used for rotations. It converts to and from
 * quaternions and yaw-pitch-roll angles, and provides products, transpose, determinant and a
 * cofactor-based inverse. The tdot helpers give column dot products, which operator*= and v * m
 * are built from. A default-constructed matrix is the identity through the member initialiser of
 * m_el.
 */
#pragma once

#include "tf2/LinearMath/Quaternion.h"
#include "tf2/LinearMath/Vector3.h"

namespace tf2
{
	/// A 3x3 matrix stored by rows; the rotation part of a transform.
	class Matrix3x3
	{
	public:
		/// The identity.
		Matrix3x3() = default;
		explicit Matrix3x3(const Quaternion& q) { setRotation(q); }
		Matrix3x3(tf2Scalar xx, tf2Scalar xy, tf2Scalar xz, tf2Scalar yx, tf2Scalar yy, tf2Scalar yz, tf2Scalar zx, tf2Scalar zy,
		          tf2Scalar zz)
		{
			setValue(xx, xy, xz, yx, yy, yz, zx, zy, zz);
		}

		void setValue(tf2Scalar xx, tf2Scalar xy, tf2Scalar xz, tf2Scalar yx, tf2Scalar yy, tf2Scalar yz, tf2Scalar zx, tf2Scalar zy,
		              tf2Scalar zz)
		{
			m_el[0].setValue(xx, xy, xz);
			m_el[1].setValue(yx, yy, yz);
			m_el[2].setValue(zx, zy, zz);
		}

		Vector3 getColumn(int i) const { return Vector3(m_el[0][i], m_el[1][i], m_el[2][i]); }
		const Vector3& getRow(int i) const { return m_el[i]; }
		Vector3& operator[](int i) { return m_el[i]; }
		const Vector3& operator[](int i) const { return m_el[i]; }

		void setIdentity() { setValue(1, 0, 0, 0, 1, 0, 0, 0, 1); }
		static const Matrix3x3& getIdentity()
		{
			static const Matrix3x3 identity;
			return identity;
		}

		/// The rotation of q; q need not be unit length.
		void setRotation(const Quaternion& q)
		{
			const tf2Scalar d = q.length2();
			// Dividing by the squared length yields a pure rotation for any nonzero q. Example: 90
			// degrees about z is q = (0, 0, 0.7071, 0.7071), so d = 1, s = 2, zs = 1.414 and wz =
			// zz = 1, giving rows (0, -1, 0), (1, 0, 0), (0, 0, 1).
			const tf2Scalar s = tf2Scalar(2) / d;
			const tf2Scalar xs = q.x() * s, ys = q.y() * s, zs = q.z() * s;
			const tf2Scalar wx = q.w() * xs, wy = q.w() * ys, wz = q.w() * zs;
			const tf2Scalar xx = q.x() * xs, xy = q.x() * ys, xz = q.x() * zs;
			const tf2Scalar yy = q.y() * ys, yz = q.y() * zs, zz = q.z() * zs;
			setValue(1 - (yy + zz), xy - wz, xz + wy, xy + wz, 1 - (xx + zz), yz - wx, xz - wy, yz + wx, 1 - (xx + yy));
		}

		/// The unit quaternion of this rotation matrix.
		void getRotation(Quaternion& q) const
		{
			const tf2Scalar trace = m_el[0].x() + m_el[1].y() + m_el[2].z();
			// t holds x, y, z in slots 0 to 2 and w in slot 3, so the row indices i, j, k below
			// also pick the matching quaternion component.
			tf2Scalar t[4];
			if (trace > 0)
			{
				tf2Scalar s = tf2Sqrt(trace + 1);
				// Example: the identity has trace 3, so s = 2, w = 1 and x = y = z = 0.
				t[3] = s * 0.5;
				s = 0.5 / s;
				t[0] = (m_el[2].y() - m_el[1].z()) * s;
				t[1] = (m_el[0].z() - m_el[2].x()) * s;
				t[2] = (m_el[1].x() - m_el[0].y()) * s;
			}
			else
			{
				// Start from the largest diagonal element for accuracy.
				const int i = m_el[0].x() < m_el[1].y() ? (m_el[1].y() < m_el[2].z() ? 2 : 1) : (m_el[0].x() < m_el[2].z() ? 2 : 0);
				const int j = (i + 1) % 3;
				const int k = (i + 2) % 3;
				// Example: 180 degrees about x has diagonal (1, -1, -1) and trace -1, so i = 0, j
				// = 1, k = 2, s = sqrt(1 + 1 + 1 + 1) = 2 and q = (1, 0, 0, 0).
				tf2Scalar s = tf2Sqrt(m_el[i][i] - m_el[j][j] - m_el[k][k] + 1);
				t[i] = s * 0.5;
				s = 0.5 / s;
				t[3] = (m_el[k][j] - m_el[j][k]) * s;
				t[j] = (m_el[j][i] + m_el[i][j]) * s;
				t[k] = (m_el[k][i] + m_el[i][k]) * s;
			}
			q.setValue(t[0], t[1], t[2], t[3]);
		}

		/// R = Rz(yaw) Ry(pitch) Rx(roll).
		void setEulerYPR(tf2Scalar yaw, tf2Scalar pitch, tf2Scalar roll)
		{
			const tf2Scalar ci = tf2Cos(roll), cj = tf2Cos(pitch), ch = tf2Cos(yaw);
			const tf2Scalar si = tf2Sin(roll), sj = tf2Sin(pitch), sh = tf2Sin(yaw);
			const tf2Scalar cc = ci * ch, cs = ci * sh, sc = si * ch, ss = si * sh;
			// Row 2 is (-sin pitch, cos pitch sin roll, cos pitch cos roll), which getEulerYPR
			// reads back.
			setValue(cj * ch, sj * sc - cs, sj * cc + ss, cj * sh, sj * ss + cc, sj * cs - sc, -sj, cj * si, cj * ci);
		}
		void setRPY(tf2Scalar roll, tf2Scalar pitch, tf2Scalar yaw) { setEulerYPR(yaw, pitch, roll); }

		/// Angles of R = Rz(yaw) Ry(pitch) Rx(roll); solution 2 is the other one with pitch mirrored about pi/2.
		/// At pitch +-pi/2 yaw is reported as 0 and the whole turn about the vertical goes to roll.
		void getEulerYPR(tf2Scalar& yaw, tf2Scalar& pitch, tf2Scalar& roll, unsigned int solution_number = 1) const
		{
			// m_el[2].x() is -sin(pitch). At magnitude 1 cos(pitch) is 0, so this case is handled
			// apart from the divisions below. The >= also catches values pushed past 1 by
			// rounding, which asin cannot take.
			if (tf2Fabs(m_el[2].x()) >= 1)
			{
				yaw = 0;
				pitch = m_el[2].x() < 0 ? TF2SIMD_HALF_PI : -TF2SIMD_HALF_PI;
				roll = tf2Atan2(-m_el[1].z(), m_el[1].y());
				return;
			}
			tf2Scalar p = -tf2Asin(m_el[2].x());
			if (solution_number != 1)
			{
				// Example: a pitch of 0.3 reads back as 0.3 in solution 1 and as pi - 0.3 in
				// solution 2. In solution 2 cos(p) is negative, and dividing by it flips the atan2
				// arguments so that roll and yaw fit that pitch.
				p = TF2SIMD_PI - p;
			}
			const tf2Scalar c = tf2Cos(p);
			pitch = p;
			roll = tf2Atan2(m_el[2].y() / c, m_el[2].z() / c);
			yaw = tf2Atan2(m_el[1].x() / c, m_el[0].x() / c);
		}
		void getRPY(tf2Scalar& roll, tf2Scalar& pitch, tf2Scalar& yaw, unsigned int solution_number = 1) const
		{
			getEulerYPR(yaw, pitch, roll, solution_number);
		}

		Matrix3x3& operator*=(const Matrix3x3& m)
		{
			// Entry (r, c) is row r of this matrix dotted with column c of m. All nine arguments
			// are evaluated before setValue writes, so a *= a works too.
			setValue(m.tdotx(m_el[0]), m.tdoty(m_el[0]), m.tdotz(m_el[0]), m.tdotx(m_el[1]), m.tdoty(m_el[1]), m.tdotz(m_el[1]),
			         m.tdotx(m_el[2]), m.tdoty(m_el[2]), m.tdotz(m_el[2]));
			return *this;
		}

		tf2Scalar determinant() const { return m_el[0].dot(m_el[1].cross(m_el[2])); }
		Matrix3x3 transpose() const
		{
			return Matrix3x3(m_el[0].x(), m_el[1].x(), m_el[2].x(), m_el[0].y(), m_el[1].y(), m_el[2].y(), m_el[0].z(), m_el[1].z(),
			                 m_el[2].z());
		}
		Matrix3x3 absolute() const
		{
			return Matrix3x3(tf2Fabs(m_el[0].x()), tf2Fabs(m_el[0].y()), tf2Fabs(m_el[0].z()), tf2Fabs(m_el[1].x()), tf2Fabs(m_el[1].y()),
			                 tf2Fabs(m_el[1].z()), tf2Fabs(m_el[2].x()), tf2Fabs(m_el[2].y()), tf2Fabs(m_el[2].z()));
		}
		Matrix3x3 inverse() const
		{
			const Vector3 co(cofac(1, 1, 2, 2), cofac(1, 2, 2, 0), cofac(1, 0, 2, 1));
			// co holds the cofactors of row 0, so m_el[0].dot(co) is the determinant and s is its
			// reciprocal. The result is the adjugate scaled by s.
			const tf2Scalar s = tf2Scalar(1) / m_el[0].dot(co);
			return Matrix3x3(co.x() * s, cofac(0, 2, 2, 1) * s, cofac(0, 1, 1, 2) * s, co.y() * s, cofac(0, 0, 2, 2) * s,
			                 cofac(0, 2, 1, 0) * s, co.z() * s, cofac(0, 1, 2, 0) * s, cofac(0, 0, 1, 1) * s);
		}
		/// transpose() * m
		Matrix3x3 transposeTimes(const Matrix3x3& m) const { return transpose() * m; }
		/// this * m.transpose()
		Matrix3x3 timesTranspose(const Matrix3x3& m) const { return *this * m.transpose(); }

		// Dots v with column 0, 1 or 2, giving the matching component of v^T times this matrix.
		tf2Scalar tdotx(const Vector3& v) const { return m_el[0].x() * v.x() + m_el[1].x() * v.y() + m_el[2].x() * v.z(); }
		tf2Scalar tdoty(const Vector3& v) const { return m_el[0].y() * v.x() + m_el[1].y() * v.y() + m_el[2].y() * v.z(); }
		tf2Scalar tdotz(const Vector3& v) const { return m_el[0].z() * v.x() + m_el[1].z() * v.y() + m_el[2].z() * v.z(); }
		// With the index orders inverse() passes, each value already carries its cofactor sign.
		tf2Scalar cofac(int r1, int c1, int r2, int c2) const { return m_el[r1][c1] * m_el[r2][c2] - m_el[r1][c2] * m_el[r2][c1]; }

		bool operator==(const Matrix3x3& m) const { return m_el[0] == m.m_el[0] && m_el[1] == m.m_el[1] && m_el[2] == m.m_el[2]; }
		bool operator!=(const Matrix3x3& m) const { return !(*this == m); }

		friend Matrix3x3 operator*(const Matrix3x3& a, const Matrix3x3& b)
		{
			Matrix3x3 r(a);
			return r *= b;
		}

	private:
		Vector3 m_el[3] = {Vector3(1, 0, 0), Vector3(0, 1, 0), Vector3(0, 0, 1)};
	};

	inline Vector3 operator*(const Matrix3x3& m, const Vector3& v)
	{
		// Each component is a row dotted with v, so this is m times v taken as a column vector.
		return Vector3(m[0].dot(v), m[1].dot(v), m[2].dot(v));
	}
	/// v^T m
	inline Vector3 operator*(const Vector3& v, const Matrix3x3& m)
	{
		return Vector3(m.tdotx(v), m.tdoty(v), m.tdotz(v));
	}
} // namespace tf2
