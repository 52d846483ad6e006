#pragma once
#include <Tessaryn/Data/SharedImage.h>
#include <Tessaryn/Data/SharedImageSet.h>
#include <Tessaryn/Streams/ImageStream.h>
#include <Tessaryn/Streams/SeekableStream.h>

namespace Tessaryn
{
	/// Plays a recording of image sets: each item becomes one `ImageStreamData` holding all
	/// of the set's images.
	class SeekableImageStream : public SeekableStream<SharedImageSet, ImageStream>
	{
	public:
		explicit SeekableImageStream(std::unique_ptr<Seekable<SharedImageSet>> source, const std::string& name = {}, bool loop = false);
		~SeekableImageStream() override;
		/// "Seekable image stream with N frames".
		std::string describe() const;

	protected:
		std::unique_ptr<StreamData> convertData(const SharedImageSet& item) override;
	};
} // namespace Tessaryn
