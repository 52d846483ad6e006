#pragma once

#include <Tessaryn/Data/SharedImageSet.h>
#include <Tessaryn/Streams/Stream.h>

namespace Tessaryn
{
	/// A stream of images; its data are `ImageStreamData`.
	class ImageStream : public Stream
	{
	public:
		explicit ImageStream(const std::string& name = {}) : Stream(name) {}

		Kind kind() const override { return ImageStreamKind; }
		virtual Modality modality() const { return Modality::NA; }
	};
}
