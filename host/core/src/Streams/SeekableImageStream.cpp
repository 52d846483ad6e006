/*
 * Plays a seekable source of image sets as a stream. Each set becomes one ImageStreamData frame,
 * and each of the set's images is wrapped in a new SharedImage. describe reports the number of
 * frames.
 */
#include <Tessaryn/Streams/SeekableImageStream.h>

namespace Tessaryn
{
	SeekableImageStream::SeekableImageStream(std::unique_ptr<Seekable<SharedImageSet>> source, const std::string& name, bool loop)
	    : SeekableStream(std::move(source), name, loop)
	{
	}

	// Closing stops the play thread while convertData is still this class's.
	SeekableImageStream::~SeekableImageStream()
	{
		closeForDestruction();
	}

	std::string SeekableImageStream::describe() const
	{
		// With no seekable source the count reads 0.
		return "Seekable image stream with " + std::to_string(seekable() ? seekable()->size() : 0) + " frames";
	}

	std::unique_ptr<StreamData> SeekableImageStream::convertData(const SharedImageSet& item)
	{
		auto data = std::make_unique<ImageStreamData>(this);
		for (int i = 0; i < item.size(); ++i)
			data->addImage(std::make_shared<SharedImage>(item.get(i)));
		return data;
	}
} // namespace Tessaryn
