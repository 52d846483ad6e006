#pragma once

#include <Tessaryn/Data/Data.h>

#include <Eigen/Core>

#include <memory>
#include <string>
#include <vector>

namespace pcl
{
	struct PCLPointCloud2;
}

namespace Tessaryn
{
	/// A set of points in millimetres, with optional normals and colours (RGBA, 0..1).
	class PointCloud : public Data
	{
	public:
		PointCloud() = default;
		Kind kind() const override { return PointCloudKind; }

		int size() const { return static_cast<int>(m_points.size()); }
		bool empty() const { return m_points.empty(); }
		std::vector<Eigen::Vector3f>& points() { return m_points; }
		const std::vector<Eigen::Vector3f>& points() const { return m_points; }
		std::vector<Eigen::Vector3f>& normals() { return m_normals; }
		const std::vector<Eigen::Vector3f>& normals() const { return m_normals; }
		std::vector<Eigen::Vector4f>& colors() { return m_colors; }
		const std::vector<Eigen::Vector4f>& colors() const { return m_colors; }
		bool hasNormals() const { return !m_points.empty() && m_normals.size() == m_points.size(); }
		bool hasColors() const { return !m_points.empty() && m_colors.size() == m_points.size(); }

		/// Applies `m` to every point (and its rotation, renormalised, to every normal).
		void transformPointCloud(const Eigen::Matrix4d& m);

		/// Makes a new cloud from a PCL cloud: "x", "y", "z" (any numeric type) are required;
		/// "normal_x/y/z" and "rgb"/"rgba" are taken when present. With `skipInvalid`,
		/// points with a non-finite coordinate are dropped; `maxPoints` < 0 takes all. Returns
		/// false (and leaves `out` empty) for a malformed cloud: missing coordinates, a field
		/// outside the point, too little data, or big-endian data.
		static bool convertFromPCL(std::unique_ptr<PointCloud>& out, const pcl::PCLPointCloud2& cloud, const std::string& name,
			bool skipInvalid = true, int maxPoints = -1);
		/// Writes an unorganised PCL cloud (height 1) with float fields "x", "y", "z", and with
		/// `withAttributes` "normal_x/y/z" and "rgb" when the cloud has them. The frame id is `name`.
		static bool convertToPCL(pcl::PCLPointCloud2& out, const std::string& name, const PointCloud& cloud, bool withAttributes = true);

	private:
		std::vector<Eigen::Vector3f> m_points;
		std::vector<Eigen::Vector3f> m_normals;
		std::vector<Eigen::Vector4f> m_colors;
	};
}
