/*
 * Tests ROSTypeName, which reduces every spelling of a message type name to the short package/Type
 * form used for equality, hashing and conversion to string, while ros2Name puts msg back between
 * package and type. Also tests the ROSTrackingTypeNames table of the four tracking kinds and how a
 * reported type is matched against it.
 */
#include "runtime/ROSConversions.h"
#include "runtime/ROSUtils.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <unordered_map>

namespace Tessaryn::ROS
{
	namespace
	{
		TEST(ROSTypeName, EveryFormReducesToTheShortForm)
		{
			const ROSTypeName reference("sensor_msgs/Image");
			const ROSTypeNameHasher hash;
			// One or two leading slashes and the msg segment are dropped, so every form must
			// equal, and hash like, the short reference.
			for (const char* form : {"sensor_msgs/msg/Image", "/sensor_msgs/Image", "/sensor_msgs/msg/Image", "sensor_msgs/Image", "//sensor_msgs/Image"})
			{
				const ROSTypeName name(form);
				EXPECT_EQ(name.m_ros1Name, "sensor_msgs/Image") << form;
				EXPECT_EQ(static_cast<std::string>(name), "sensor_msgs/Image") << form;
				EXPECT_TRUE(name == reference) << form;
				EXPECT_EQ(hash(name), hash(reference)) << form;
				// Building from a std::string must give the same result as from a C string.
				EXPECT_EQ(ROSTypeName(std::string(form)), reference) << form;
			}
		}

		TEST(ROSTypeName, Ros2FormPutsMsgBetweenPackageAndType)
		{
			EXPECT_EQ(ROSTypeName("geometry_msgs/PoseStamped").ros2Name(), "geometry_msgs/msg/PoseStamped");
			EXPECT_EQ(ROSTypeName("geometry_msgs/msg/PoseStamped").ros2Name(), "geometry_msgs/msg/PoseStamped");
			// A name with no package is left as is in both forms, and an empty name stays empty.
			EXPECT_EQ(ROSTypeName("Image").ros2Name(), "Image");
			EXPECT_EQ(ROSTypeName("Image").m_ros1Name, "Image");
			EXPECT_EQ(ROSTypeName("").m_ros1Name, "");
			EXPECT_EQ(ROSTypeName("").ros2Name(), "");
		}

		TEST(ROSTypeName, ComparisonIsCaseSensitive)
		{
			// Names differing only in letter case are different types.
			EXPECT_FALSE(ROSTypeName("Sensor_msgs/Image") == ROSTypeName("sensor_msgs/Image"));
			EXPECT_TRUE(ROSTypeName("Sensor_msgs/Image") != ROSTypeName("sensor_msgs/Image"));
		}

		TEST(ROSTypeName, KeysHashMapsAcrossForms)
		{
			// The map uses ROSTypeNameHasher with equality, so different spellings of one type hit
			// the same key, but a change in case is a different key.
			std::unordered_map<ROSTypeName, int, ROSTypeNameHasher, std::equal_to<ROSTypeName>> map;
			map[ROSTypeName("sensor_msgs/msg/Image")] = 1;
			map[ROSTypeName("/geometry_msgs/Pose")] = 2;
			EXPECT_EQ(map.size(), 2u);
			EXPECT_EQ(map.at(ROSTypeName("sensor_msgs/Image")), 1);
			EXPECT_EQ(map.at(ROSTypeName("geometry_msgs/msg/Pose")), 2);
			EXPECT_EQ(map.count(ROSTypeName("sensor_msgs/image")), 0u);
		}

		TEST(ROSTrackingTypeNames, NameTheFourKindsInShortForm)
		{
			EXPECT_EQ(ROSTrackingTypeNames.size(), 4u);
			EXPECT_EQ(ROSTrackingTypeNames.at(ROSTrackingType::Pose), "geometry_msgs/Pose");
			EXPECT_EQ(ROSTrackingTypeNames.at(ROSTrackingType::PoseStamped), "geometry_msgs/PoseStamped");
			EXPECT_EQ(ROSTrackingTypeNames.at(ROSTrackingType::Transform), "geometry_msgs/Transform");
			EXPECT_EQ(ROSTrackingTypeNames.at(ROSTrackingType::TransformStamped), "geometry_msgs/TransformStamped");
			EXPECT_EQ(static_cast<int>(ROSTrackingType::Pose), 0);
			EXPECT_EQ(static_cast<int>(ROSTrackingType::TransformStamped), 3);
			// 4 lies past the last kind, so at throws std::out_of_range.
			EXPECT_THROW(ROSTrackingTypeNames.at(static_cast<ROSTrackingType>(4)), std::out_of_range);
		}

		TEST(ROSTrackingTypeNames, MatchTypeNamesFromTheGraph)
		{
			// How users find the kind of a reported type: compare short forms.
			const std::string reported = ROSTypeName("geometry_msgs/msg/TransformStamped");
			int matches = 0;
			for (const auto& [kind, name] : ROSTrackingTypeNames)
			{
				if (name == reported)
				{
					++matches;
					EXPECT_EQ(kind, ROSTrackingType::TransformStamped);
				}
			}
			EXPECT_EQ(matches, 1);
		}
	}
}
