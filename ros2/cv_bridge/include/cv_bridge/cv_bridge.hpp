#pragma once

// Conversion between sensor_msgs/msg/Image and OpenCV matrices. Images are checked before they
// are read: a message whose data is shorter than height x step, whose step is shorter than a
// row, or whose encoding is unknown gives cv_bridge::Exception, never a read past its data.

#include <memory>
#include <stdexcept>
#include <string>

#include <opencv2/core/mat.hpp>

#include <sensor_msgs/msg/image.hpp>
#include <std_msgs/msg/header.hpp>

namespace cv_bridge
{
	class Exception : public std::runtime_error
	{
	public:
		explicit Exception(const std::string& what) : std::runtime_error(what) {}
	};

	class CvImage;
	using CvImagePtr = std::shared_ptr<CvImage>;
	using CvImageConstPtr = std::shared_ptr<CvImage const>;

	/// An OpenCV matrix with the header and encoding of the image it came from or goes to.
	class CvImage
	{
	public:
		std_msgs::msg::Header header;
		std::string encoding;
		cv::Mat image;

		CvImage() = default;
		CvImage(const std_msgs::msg::Header& header, const std::string& encoding, const cv::Mat& image = cv::Mat())
			: header(header), encoding(encoding), image(image)
		{
		}

		/// A message with this header and encoding and the matrix's pixels, rows tightly packed.
		sensor_msgs::msg::Image::SharedPtr toImageMsg() const;
		void toImageMsg(sensor_msgs::msg::Image& ros_image) const;

	protected:
		// Keeps the memory alive that `image` points into when it shares a message's data.
		std::shared_ptr<void const> tracked_object_;

		friend CvImageConstPtr toCvShare(const sensor_msgs::msg::Image& source, const std::shared_ptr<void const>& tracked_object,
			const std::string& encoding);
	};

	/// A deep copy of the image, converted to `encoding` (empty: keep the source encoding).
	CvImagePtr toCvCopy(const sensor_msgs::msg::Image::ConstSharedPtr& source, const std::string& encoding = std::string());
	CvImagePtr toCvCopy(const sensor_msgs::msg::Image& source, const std::string& encoding = std::string());

	/// Shares the message's pixels when no conversion is needed (the result then holds
	/// `tracked_object`, or the message itself, to keep them alive); otherwise a converted copy.
	CvImageConstPtr toCvShare(const sensor_msgs::msg::Image::ConstSharedPtr& source, const std::string& encoding = std::string());
	CvImageConstPtr toCvShare(const sensor_msgs::msg::Image& source, const std::shared_ptr<void const>& tracked_object,
		const std::string& encoding = std::string());

	/// The OpenCV matrix type (CV_8UC3 ...) of an encoding; Exception for an unknown one.
	int getCvType(const std::string& encoding);
}
