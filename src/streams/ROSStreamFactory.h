#pragma once

#include <Tessaryn/Config/Properties.h>
#include <Tessaryn/Streams/Stream.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

class QWidget;

namespace Tessaryn
{
	class ImageView3D;
}

namespace Tessaryn::ROS
{
	/// The names of the live stream kinds, in the order they are offered.
	namespace SupportedROSStreamTypes
	{
		extern const std::string ImageStream;
		extern const std::string TrackingStreamPose;
		extern const std::string TrackingStreamTranform;
		extern const std::string TfTrackingStream;
		extern const std::string RGBDStream;
	}

	/// One kind of live ROS stream: its name, the schema a user fills in to create one (for
	/// input or output), whether an output stream of the kind can forward a given stream, how
	/// to create and configure one, and an optional custom control widget.
	struct ROSStreamBlueprint
	{
		std::string name;
		/// (isInput, previous properties) -> schema with defaults.
		std::function<Properties(bool, const std::optional<Properties>&)> streamCreationProperties;
		std::function<bool(Stream*)> supportsOutput;
		/// (isInput, properties) -> the new stream, or null.
		std::function<std::unique_ptr<Stream>(bool, const Properties&)> createStream;
		std::function<QWidget*(Stream&, ImageView3D*)> createCustomControlWidget = [](Stream&, ImageView3D*) -> QWidget* { return nullptr; };
	};

	/// The process-wide registry of stream kinds. Filled once at plug-in start; its operations
	/// take no lock.
	class ROSStreamFactory
	{
	public:
		static ROSStreamFactory& getInstance();

		/// Lists the name (again, when it was registered before) and stores the blueprint in
		/// place of an earlier one. True when a blueprint of that name existed.
		bool registerBlueprint(ROSStreamBlueprint&& blueprint);
		std::optional<ROSStreamBlueprint> getBlueprint(const std::string& name) const;

		std::optional<Properties> streamCreationProperties(const std::string& name, bool isInput,
			const std::optional<Properties>& previous = std::nullopt) const;
		/// Null for an unknown kind; logs nothing itself.
		std::unique_ptr<Stream> createStream(const std::string& name, bool isInput, const Properties& properties) const;
		QWidget* createCustomControlWidget(Stream& stream, const std::string& name, ImageView3D* view) const;

		/// With a null source every kind, in registration order; otherwise the kinds whose
		/// output streams can forward the source.
		std::vector<std::string> supportedROSStreams(Stream* source) const;

	private:
		ROSStreamFactory() = default;

		std::unordered_map<std::string, ROSStreamBlueprint> m_blueprints;
		std::vector<std::string> m_names;
	};

	/// The fixed name under which the factory creates streams of class T; specialised next to
	/// the blueprints for each stream class.
	template <typename T>
	struct ROSStreamDefaultName;

	namespace StreamFactoryDetail
	{
		/// T built from the name and as many empty texts as its constructor takes (up to four).
		template <typename T>
		std::unique_ptr<T> constructWithEmptyTexts(const std::string& name)
		{
			const std::string e;
			if constexpr (std::is_constructible_v<T, const std::string&>)
				return std::make_unique<T>(name);
			else if constexpr (std::is_constructible_v<T, const std::string&, const std::string&>)
				return std::make_unique<T>(name, e);
			else if constexpr (std::is_constructible_v<T, const std::string&, const std::string&, const std::string&>)
				return std::make_unique<T>(name, e, e);
			else if constexpr (std::is_constructible_v<T, const std::string&, const std::string&, const std::string&, const std::string&>)
				return std::make_unique<T>(name, e, e, e);
			else
			{
				static_assert(std::is_constructible_v<T, const std::string&, const std::string&, const std::string&, const std::string&,
								  const std::string&>,
					"stream classes are built from a name and texts");
				return std::make_unique<T>(name, e, e, e, e);
			}
		}
	}

	/// A new T with its fixed name and empty texts for its other constructor arguments,
	/// configured from the properties: its parameters of the same names take their values.
	template <typename T>
	std::unique_ptr<Stream> createAndConfigureStream(const Properties& properties)
	{
		std::unique_ptr<Stream> stream = StreamFactoryDetail::constructWithEmptyTexts<T>(ROSStreamDefaultName<T>::value());
		stream->configure(&properties);
		return stream;
	}

	/// `In` for an input stream, else `Out`, as above.
	template <typename In, typename Out>
	std::unique_ptr<Stream> createAndConfigureStream(const Properties& properties, bool isInput)
	{
		return isInput ? createAndConfigureStream<In>(properties) : createAndConfigureStream<Out>(properties);
	}
}
