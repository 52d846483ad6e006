#pragma once

#include <Tessaryn/Data/DataComponent.h>

#include <Eigen/Core>

#include <mutex>
#include <string>

namespace Tessaryn
{
	/// Base of every piece of data the host's data model holds.
	class Data
	{
	public:
		/// Data kinds; 0 also means "any kind" in queries.
		enum Kind : int
		{
			Unknown = 0,
			Image = 1,
			Volume = 2,
			ImageSet = 3,
			Mesh = 4,
			ImageStreamKind = 5, ///< image streams, RGB-D streams and image output streams
			Annotation = 6,
			StreamKind = 7, ///< any other stream
			RobotStateStreamKind = 8,
			TrackingStreamKind = 9, ///< tracking streams and tracking output streams
			TrackingSequenceKind = 10,
			PointCloudKind = 11
		};


		Data() = default;
		Data(const Data& other);
		Data& operator=(const Data& other);
		virtual ~Data();

		virtual Kind kind() const = 0;

		const std::string& name() const { return m_name; }
		void setName(const std::string& name) { m_name = name; }

		/// Placement of the data in world coordinates (4x4, lengths in millimetres). Streams set
		/// it from their own threads while the user interface reads it: it is handed out as a
		/// copy, and every read sees one whole matrix.
		Eigen::Matrix4d matrix() const;
		void setMatrix(const Eigen::Matrix4d& m);
		Eigen::Matrix4d matrixToWorld() const { return matrix(); }
		void setMatrixToWorld(const Eigen::Matrix4d& m) { setMatrix(m); }

		DataComponentList& components() { return m_components; }
		const DataComponentList& components() const { return m_components; }

	private:
		std::string m_name;
		mutable std::mutex m_matrixMutex;
		Eigen::Matrix4d m_matrix = Eigen::Matrix4d::Identity();
		DataComponentList m_components;
	};
}
