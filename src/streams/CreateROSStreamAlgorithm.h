#pragma once

#include <Tessaryn/Algorithms/Algorithm.h>
#include <Tessaryn/Config/Parameter.h>
#include <Tessaryn/Config/Properties.h>

#include <memory>
#include <string>

namespace Tessaryn
{
	class Stream;
	class StreamForwarder;
}

namespace Tessaryn::ROS
{
	/// Creates a live ROS stream of one of the registered kinds. Without a source stream it
	/// makes an input stream fed by ROS; with one it makes an output stream that publishes the
	/// source's data, and keeps the forwarder that feeds it for its own life.
	class CreateROSStreamAlgorithm : public Algorithm
	{
	public:
		/// The entry of the configuration that holds the chosen kind's properties.
		static constexpr const char* StreamPropertiesName = "Stream Properties";

		/// `source` null: input mode. The source is not owned.
		explicit CreateROSStreamAlgorithm(Stream* source);
		~CreateROSStreamAlgorithm() override;

		/// Parameters first (a changed kind resets the stream properties to its schema), then
		/// the "Stream Properties" entry, when given, replaces the stream properties.
		void configure(const Properties* p) override;
		void configuration(Properties* p) const override;
		void compute() override;
		/// The created stream; an empty list when there is none. The forwarder stays.
		OwningDataList takeOutput() override;

		/// Accepts nothing: the two registrations below create this class.
		static bool createCompatible(const DataList& data, Algorithm** out);

		bool isInput() const { return m_isInput; }
		Stream* source() const { return m_source; }
		const Properties& streamProperties() const { return m_streamProperties; }

		Parameter<bool> p_start{"start", true, this};
		Parameter<std::string> p_streamType{"ROS Stream Type", "", this};

	private:
		void rebuildStreamProperties();

		Stream* m_source;
		std::weak_ptr<const void> m_sourceLife; ///< expires when the source is destroyed
		bool m_isInput;
		Properties m_streamProperties{StreamPropertiesName};
		std::unique_ptr<Stream> m_stream;
		std::unique_ptr<StreamForwarder> m_forwarder;
	};

	/// The registration "IO;ROS Input Stream": accepts an empty data list and creates a
	/// `CreateROSStreamAlgorithm` in input mode. Never instantiated itself.
	class CreateInputROSStreamAlgorithm : public CreateROSStreamAlgorithm, public IoAlgorithm
	{
	public:
		static bool createCompatible(const DataList& data, Algorithm** out);

	private:
		CreateInputROSStreamAlgorithm() = delete;
	};

	/// The registration "IO;ROS Output Stream": accepts one stream and creates a
	/// `CreateROSStreamAlgorithm` in output mode over it. Never instantiated itself.
	class CreateOutputROSStreamAlgorithm : public CreateROSStreamAlgorithm
	{
	public:
		static bool createCompatible(const DataList& data, Algorithm** out);

	private:
		CreateOutputROSStreamAlgorithm() = delete;
	};
}
