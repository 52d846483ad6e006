/*
 * Converts point clouds between the host's PointCloud (float positions with optional normals and
 * RGBA colours) and PCL's untyped PCLPointCloud2 byte layout, and applies 4x4 transforms. Reading
 * validates the layout before any point is decoded: endianness, point step, row step against the
 * data size, and that each needed field lies inside one point. It then decodes each field by its
 * declared datatype into float. Writing always emits FLOAT32 fields in a single packed row, marked
 * little-endian, with colour packed into one 4-byte rgb field.
 */
#include <Tessaryn/Data/PointCloud.h>

#include <Tessaryn/Core/Log.h>

#include <pcl/PCLPointCloud2.h>
#include <pcl/PCLPointField.h>

#include <Eigen/Geometry>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

namespace Tessaryn
{
	namespace
	{
		// Unknown datatypes give 0, which findField reports as malformed.
		size_t fieldTypeSize(std::uint8_t datatype)
		{
			switch (datatype)
			{
			case pcl::PCLPointField::INT8:
			case pcl::PCLPointField::UINT8: return 1;
			case pcl::PCLPointField::INT16:
			case pcl::PCLPointField::UINT16: return 2;
			case pcl::PCLPointField::INT32:
			case pcl::PCLPointField::UINT32:
			case pcl::PCLPointField::FLOAT32: return 4;
			case pcl::PCLPointField::FLOAT64: return 8;
			default: return 0;
			}
		}

		template <typename T>
		T read(const std::uint8_t* p)
		{
			// memcpy allows reading at any byte offset, since fields need not be aligned within a
			// point.
			T v;
			std::memcpy(&v, p, sizeof(T));
			return v;
		}

		double readValue(const std::uint8_t* p, std::uint8_t datatype)
		{
			switch (datatype)
			{
			case pcl::PCLPointField::INT8: return read<std::int8_t>(p);
			case pcl::PCLPointField::UINT8: return read<std::uint8_t>(p);
			case pcl::PCLPointField::INT16: return read<std::int16_t>(p);
			case pcl::PCLPointField::UINT16: return read<std::uint16_t>(p);
			case pcl::PCLPointField::INT32: return read<std::int32_t>(p);
			case pcl::PCLPointField::UINT32: return read<std::uint32_t>(p);
			case pcl::PCLPointField::FLOAT32: return read<float>(p);
			case pcl::PCLPointField::FLOAT64: return read<double>(p);
			default: return std::numeric_limits<double>::quiet_NaN();
			}
		}

		// A usable field: known type and entirely inside one point.
		std::optional<pcl::PCLPointField> findField(const pcl::PCLPointCloud2& cloud, const std::string& name, bool& malformed)
		{
			for (const auto& f : cloud.fields)
			{
				// Only the first field with a matching name is examined.
				if (f.name != name)
					continue;
				const size_t size = fieldTypeSize(f.datatype);
				// A count of 0 is read as one element. Example: a FLOAT32 at offset 8 fits a
				// point_step of 12 (8+4 ≤ 12); the same field at offset 10 does not.
				const size_t count = f.count == 0 ? 1 : f.count;
				if (size == 0 || static_cast<size_t>(f.offset) + size * count > cloud.point_step)
				{
					// malformed is only ever set, never cleared, so one bad field among all the
					// lookups fails the whole conversion.
					malformed = true;
					return std::nullopt;
				}
				return f;
			}
			return std::nullopt;
		}
	}

	void PointCloud::transformPointCloud(const Eigen::Matrix4d& m)
	{
		// The matrix is cast to float to match the stored points; translation is the top three
		// entries of the last column.
		const Eigen::Matrix4f mf = m.cast<float>();
		const Eigen::Matrix3f rotation = mf.topLeftCorner<3, 3>();
		const Eigen::Vector3f translation = mf.topRightCorner<3, 1>();
		for (auto& p : m_points)
			p = rotation * p + translation;
		if (hasNormals())
		{
			// Normals follow the inverse transpose, so that non-uniform scaling keeps them normal.
			const Eigen::Matrix3f normalMatrix = rotation.inverse().transpose();
			for (auto& n : m_normals)
			{
				n = normalMatrix * n;
				const float len = n.norm();
				// Zero-length normals are left as they are instead of being divided by zero.
				if (len > 0)
					n /= len;
			}
		}
	}

	bool PointCloud::convertFromPCL(std::unique_ptr<PointCloud>& out, const pcl::PCLPointCloud2& cloud, const std::string& name,
		bool skipInvalid, int maxPoints)
	{
		out.reset();
		const char* const category = "Core.PointCloud";
		if (cloud.is_bigendian)
		{
			Log::log(Log::Error, category, "Cannot convert a big-endian point cloud");
			return false;
		}
		// Rows may carry padding: a point lives at row * row_step + column * point_step.
		const std::uint64_t packedRow = static_cast<std::uint64_t>(cloud.width) * cloud.point_step;
		// A single-row cloud with row_step 0 is treated as packed. Example: width 640, point_step
		// 32, height 1 and row_step 0 give rowStep 20480.
		const std::uint64_t rowStep = cloud.height <= 1 && cloud.row_step == 0 ? packedRow : cloud.row_step;
		// With a zero point step, every point in a row would read the same bytes.
		if (cloud.width > 0 && cloud.height > 0 && cloud.point_step == 0)
		{
			Log::log(Log::Error, category, "Point cloud has a point step of 0");
			return false;
		}
		// A row step shorter than a packed row would make rows overlap. The 128-bit product keeps
		// rowStep * height from wrapping before it is compared with the byte count.
		if (rowStep < packedRow || static_cast<unsigned __int128>(rowStep) * cloud.height > cloud.data.size())
		{
			Log::log(Log::Error, category,
				"Point cloud holds " + std::to_string(cloud.data.size()) + " bytes, fewer than its size declares");
			return false;
		}
		bool malformed = false;
		const auto fx = findField(cloud, "x", malformed);
		const auto fy = findField(cloud, "y", malformed);
		const auto fz = findField(cloud, "z", malformed);
		const auto nx = findField(cloud, "normal_x", malformed);
		const auto ny = findField(cloud, "normal_y", malformed);
		const auto nz = findField(cloud, "normal_z", malformed);
		auto rgb = findField(cloud, "rgb", malformed);
		if (!rgb)
			rgb = findField(cloud, "rgba", malformed);
		if (malformed || !fx || !fy || !fz)
		{
			Log::log(Log::Error, category, "Point cloud lacks x, y, z or has a field outside its points");
			return false;
		}
		const bool withNormals = nx && ny && nz;
		// Colours are read as one packed uint32, so they need a 4-byte field; a colour field of
		// another width is dropped without failing.
		const bool withColors = rgb && fieldTypeSize(rgb->datatype) == 4;

		auto result = std::make_unique<PointCloud>();
		result->setName(name);
		const size_t n = static_cast<size_t>(cloud.width) * cloud.height;
		for (size_t i = 0; i < n; ++i)
		{
			// A negative maxPoints means no limit. The count is of kept points, so points skipped
			// as invalid do not use it up.
			if (maxPoints >= 0 && result->size() >= maxPoints)
				break;
			// n > 0 implies width > 0, so the division is defined.
			const size_t row = i / cloud.width;
			const size_t column = i % cloud.width;
			const std::uint8_t* p = cloud.data.data() + row * rowStep + column * cloud.point_step;
			const Eigen::Vector3f point(static_cast<float>(readValue(p + fx->offset, fx->datatype)),
				static_cast<float>(readValue(p + fy->offset, fy->datatype)), static_cast<float>(readValue(p + fz->offset, fz->datatype)));
			// A skipped point adds no normal or colour either, so the points, normals and colours
			// stay index-aligned.
			if (skipInvalid && !point.allFinite())
				continue;
			result->m_points.push_back(point);
			if (withNormals)
				result->m_normals.emplace_back(static_cast<float>(readValue(p + nx->offset, nx->datatype)),
					static_cast<float>(readValue(p + ny->offset, ny->datatype)), static_cast<float>(readValue(p + nz->offset, nz->datatype)));
			if (withColors)
			{
				const auto packed = read<std::uint32_t>(p + rgb->offset);
				// Red comes from bits 16-23, green from 8-15 and blue from 0-7. Alpha comes from
				// bits 24-31 only for an rgba field; otherwise the point is opaque. Example:
				// 0x80FF0000 read from rgba gives red 1.0 and alpha 128/255.
				const float a = rgb->name == "rgba" ? static_cast<float>((packed >> 24) & 0xff) / 255.f : 1.f;
				result->m_colors.emplace_back(static_cast<float>((packed >> 16) & 0xff) / 255.f, static_cast<float>((packed >> 8) & 0xff) / 255.f,
					static_cast<float>(packed & 0xff) / 255.f, a);
			}
		}
		out = std::move(result);
		return true;
	}

	bool PointCloud::convertToPCL(pcl::PCLPointCloud2& out, const std::string& name, const PointCloud& cloud, bool withAttributes)
	{
		// Resetting first drops any fields or data left from an earlier use of out.
		out = pcl::PCLPointCloud2();
		out.header.frame_id = name;
		const bool normals = withAttributes && cloud.hasNormals();
		const bool colors = withAttributes && cloud.hasColors();
		std::uint32_t offset = 0;
		auto addField = [&](const char* fieldName) {
			pcl::PCLPointField f;
			f.name = fieldName;
			f.offset = offset;
			f.datatype = pcl::PCLPointField::FLOAT32;
			f.count = 1;
			out.fields.push_back(f);
			offset += 4;
		};
		addField("x");
		addField("y");
		addField("z");
		if (normals)
		{
			addField("normal_x");
			addField("normal_y");
			addField("normal_z");
		}
		if (colors)
			addField("rgb");
		out.point_step = offset;
		out.height = 1;
		out.width = static_cast<std::uint32_t>(cloud.m_points.size());
		// Example: 100 points with normals and colours give point_step 28 (12+12+4) and row_step
		// 2800.
		out.row_step = out.point_step * out.width;
		out.is_bigendian = false;
		out.data.resize(static_cast<size_t>(out.row_step));
		bool dense = true;
		// Maps a channel in [0,1] to 0..255 with rounding, clamping out-of-range values; for
		// example 0.5 becomes lround(127.5) = 128 and 1.3 becomes 255.
		auto clamp = [](float v) { return static_cast<std::uint32_t>(std::lround(std::min(1.f, std::max(0.f, v)) * 255.f)); };
		for (size_t i = 0; i < cloud.m_points.size(); ++i)
		{
			std::uint8_t* p = out.data.data() + i * out.point_step;
			const auto& pt = cloud.m_points[i];
			// The cloud is dense only if every position is finite; normals are not checked.
			dense = dense && pt.allFinite();
			std::memcpy(p, pt.data(), 12);
			size_t at = 12;
			if (normals)
			{
				std::memcpy(p + at, cloud.m_normals[i].data(), 12);
				at += 12;
			}
			if (colors)
			{
				const auto& c = cloud.m_colors[i];
				// Alpha is not written, so the rgb field carries zero in bits 24-31.
				const std::uint32_t packed = (clamp(c[0]) << 16) | (clamp(c[1]) << 8) | clamp(c[2]);
				std::memcpy(p + at, &packed, 4);
			}
		}
		out.is_dense = dense;
		return true;
	}
}
