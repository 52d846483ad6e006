// Walks the YAML events of a parameter file (never building a document tree, so aliases cannot
// multiply the work) and collects the parameters:
//
//   /ns:                  keys before ros__parameters form the node name, joined with '/'
//     node:
//       ros__parameters:
//         a: 1            parameter "a"
//         group:
//           b: [1, 2]     nested maps join names with '.': "group.b"

#include "parameter_file_model.hpp"

#include <sstream>
#include <string_view>

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

namespace rcl_yaml_param_parser_impl
{
	namespace
	{
		const std::string kParametersKey = "ros__parameters";
		// yaml-cpp marks quoted and block scalars with the non-specific tag "!".
		const std::string kNonPlainTag = "!";
		// Far beyond any real file; bounds the work a hostile file can cause.
		constexpr size_t kMaxNesting = 256;

		const char* typeName(size_t valueIndex)
		{
			switch (valueIndex)
			{
			case 1:
				return "bool";
			case 2:
				return "integer";
			case 3:
				return "double";
			case 4:
				return "string";
			default:
				return "unknown";
			}
		}

		template <typename T>
		void appendElement(ParameterValue& array, const ParameterValue& element)
		{
			if (std::holds_alternative<std::monostate>(array))
				array = std::vector<T>();
			std::get<std::vector<T>>(array).push_back(std::get<T>(element));
		}

		class EventCollector : public YAML::EventHandler
		{
		public:
			EventCollector(ParameterFile& file, const std::string& text) : m_file(file), m_text(text) {}

			void OnDocumentStart(const YAML::Mark&) override { m_stack.clear(); }
			void OnDocumentEnd() override {}

			void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override
			{
				// libyaml, under rcl, reports "null" and "~" as plain scalars, which end up strings.
				if (std::string token = explicitNullToken(mark); !token.empty())
				{
					OnScalar(mark, "?", anchor, token);
					return;
				}
				if (m_stack.empty())
					return; // an empty document
				Frame& top = m_stack.back();
				if (top.kind == Frame::Sequence)
					fail("No value in the sequence", mark);
				if (top.expectKey)
					fail("No key", mark);
				if (top.kind == Frame::NodeNames)
					failValueInNodeNames(top, top.keyMark);
				fail("No value for parameter '" + parameterName(top) + "'", top.keyMark);
			}

			void OnAlias(const YAML::Mark& mark, YAML::anchor_t) override { fail("Will not support aliasing", mark); }

			void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t, const std::string& text) override
			{
				if (m_stack.empty())
					fail("A parameter file must be a map of node names", mark);
				Frame& top = m_stack.back();
				if (top.kind == Frame::Sequence)
				{
					addToSequence(top, typeScalar(text, tag != kNonPlainTag), text, mark);
					return;
				}
				if (top.expectKey)
				{
					if (text.empty())
						fail("No key", mark);
					top.key = text;
					top.keyMark = mark;
					top.expectKey = false;
					return;
				}
				if (top.kind == Frame::NodeNames)
					failValueInNodeNames(top, mark);
				currentNode().set(parameterName(top), typeScalar(text, tag != kNonPlainTag));
				top.expectKey = true;
			}

			void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override
			{
				if (m_stack.empty())
					fail("A parameter file must be a map of node names", mark);
				Frame& top = m_stack.back();
				if (top.kind == Frame::Sequence)
					fail("Sequences can only hold scalar values", mark);
				if (top.expectKey)
					fail("Sequences cannot be key", mark);
				if (top.kind == Frame::NodeNames)
					failValueInNodeNames(top, mark);
				push(Frame(Frame::Sequence, parameterName(top)), mark);
			}

			void OnSequenceEnd() override
			{
				Frame sequence = std::move(m_stack.back());
				m_stack.pop_back();
				currentNode().set(sequence.name, std::move(sequence.elements));
				m_stack.back().expectKey = true;
			}

			void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override
			{
				if (m_stack.empty())
				{
					push(Frame(Frame::NodeNames), mark);
					return;
				}
				Frame& top = m_stack.back();
				if (top.kind == Frame::Sequence)
					fail("Sequences can only hold scalar values", mark);
				if (top.expectKey)
					fail("Maps cannot be key", mark);
				if (top.kind == Frame::Parameters)
				{
					push(Frame(Frame::Parameters, parameterName(top)), mark);
					return;
				}
				if (top.key == kParametersKey)
				{
					if (top.name.empty())
						fail("There are no node names before " + kParametersKey, top.keyMark);
					std::string problem = nodeNameProblem(top.name);
					if (!problem.empty())
						fail("Invalid node name '" + top.name + "': " + problem, top.keyMark);
					m_node = &m_file.node(top.name);
					push(Frame(Frame::Parameters), mark);
					return;
				}
				push(Frame(Frame::NodeNames, joinNodeName(top.name, top.key)), mark);
			}

			void OnMapEnd() override
			{
				m_stack.pop_back();
				if (!m_stack.empty())
					m_stack.back().expectKey = true;
			}

		private:
			struct Frame
			{
				enum Kind
				{
					NodeNames,  // keys are parts of node names or ros__parameters
					Parameters, // keys are (parts of) parameter names
					Sequence,   // elements of an array parameter
				};

				explicit Frame(Kind kind, std::string name = {}) : kind(kind), name(std::move(name)) {}

				Kind kind;
				// NodeNames: the node name so far; Parameters: the group's name prefix;
				// Sequence: the parameter's name.
				std::string name;
				bool expectKey = true;
				std::string key;
				YAML::Mark keyMark;
				ParameterValue elements;
				size_t elementType = 0;
			};

			[[noreturn]] static void fail(const std::string& what, const YAML::Mark& mark)
			{
				throw ParameterFileError(what + " at line " + std::to_string(mark.line + 1));
			}

			// Below node names only maps may follow, ros__parameters' map among them.
			[[noreturn]] static void failValueInNodeNames(const Frame& frame, const YAML::Mark& mark)
			{
				if (frame.key == kParametersKey)
					fail("Expected a map of parameters after " + kParametersKey, mark);
				fail("Cannot have a value before " + kParametersKey, mark);
			}

			void push(Frame frame, const YAML::Mark& mark)
			{
				if (m_stack.size() >= kMaxNesting)
					fail("Maps and sequences nest deeper than " + std::to_string(kMaxNesting) + " levels", mark);
				m_stack.push_back(std::move(frame));
			}

			// yaml-cpp reports an empty value and the words null and ~ alike; the mark of the
			// latter points at the word (as a byte offset into UTF-8 text), that of an empty value
			// at whatever follows it.
			std::string explicitNullToken(const YAML::Mark& mark) const
			{
				if (mark.pos < 0 || static_cast<size_t>(mark.pos) >= m_text.size())
					return {};
				size_t pos = static_cast<size_t>(mark.pos);
				for (const char* word : {"null", "Null", "NULL", "~"})
				{
					size_t end = pos + std::char_traits<char>::length(word);
					if (m_text.compare(pos, end - pos, word) == 0 &&
						(end == m_text.size() || std::string_view(" \t\r\n,]}#").find(m_text[end]) != std::string_view::npos))
						return word;
				}
				return {};
			}

			// Names nest with '/', except below the root namespace "/" itself.
			static std::string joinNodeName(const std::string& outer, const std::string& inner)
			{
				if (outer.empty())
					return inner;
				return outer == "/" ? outer + inner : outer + "/" + inner;
			}

			static std::string parameterName(const Frame& frame)
			{
				return frame.name.empty() ? frame.key : frame.name + "." + frame.key;
			}

			NodeParameters& currentNode() { return *m_node; }

			void addToSequence(Frame& sequence, const ParameterValue& element, const std::string& text, const YAML::Mark& mark)
			{
				if (sequence.elementType == 0)
					sequence.elementType = element.index();
				else if (sequence.elementType != element.index())
				{
					fail(std::string("Sequence should be of same type: ") + typeName(element.index()) + " value '" + text +
							 "' among " + typeName(sequence.elementType) + " values",
						mark);
				}
				switch (element.index())
				{
				case 1:
					appendElement<bool>(sequence.elements, element);
					break;
				case 2:
					appendElement<int64_t>(sequence.elements, element);
					break;
				case 3:
					appendElement<double>(sequence.elements, element);
					break;
				default:
					appendElement<std::string>(sequence.elements, element);
					break;
				}
			}

			ParameterFile& m_file;
			const std::string& m_text;
			std::vector<Frame> m_stack;
			// The node whose ros__parameters are being read; set before any Parameters frame.
			NodeParameters* m_node = nullptr;
		};
	}

	void NodeParameters::set(const std::string& name, ParameterValue value)
	{
		auto [it, added] = indexByName.emplace(name, parameters.size());
		if (added)
			parameters.emplace_back(name, std::move(value));
		else
			parameters[it->second].second = std::move(value);
	}

	NodeParameters& ParameterFile::node(const std::string& nodeName)
	{
		auto [it, added] = m_indexByName.emplace(nodeName, m_nodes.size());
		if (added)
			m_nodes.push_back(NodeParameters{nodeName, {}, {}});
		return m_nodes[it->second];
	}

	ParameterFile readParameterFile(const std::string& text)
	{
		ParameterFile file;
		// Without a byte order mark, yaml-cpp's positions are byte offsets into the text; UTF-16
		// and UTF-32 text (NUL bytes among its first characters) gets no positions at all.
		const std::string byteOrderMark = "\xEF\xBB\xBF";
		std::string utf8 = text.compare(0, byteOrderMark.size(), byteOrderMark) == 0 ? text.substr(byteOrderMark.size()) : text;
		bool isUtf8 = utf8.substr(0, 4).find('\0') == std::string::npos;
		std::string noPositions;
		std::istringstream stream(utf8);
		try
		{
			YAML::Parser parser(stream);
			EventCollector collector(file, isUtf8 ? utf8 : noPositions);
			while (parser.HandleNextDocument(collector))
			{
			}
		}
		catch (const YAML::Exception& error)
		{
			throw ParameterFileError(std::string("Error parsing YAML: ") + error.what());
		}
		return file;
	}
}
