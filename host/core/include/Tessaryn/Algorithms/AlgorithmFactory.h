#pragma once

#include <Tessaryn/Algorithms/Algorithm.h>
#include <Tessaryn/Config/Properties.h>
#include <Tessaryn/Core/Flags.h>
#include <Tessaryn/Core/Log.h>

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <typeindex>
#include <vector>

namespace Tessaryn
{
	namespace Filesystem
	{
		class Path;
	}

	/// The list of algorithms one plug-in (or the host) offers, with their ids ("group.id"),
	/// menu paths ("Group;Sub;Display name"), attributes and input/output mark.
	class AlgorithmFactory
	{
	public:
		struct Descriptor
		{
			enum AlgorithmAttributes : unsigned
			{
				NoAttributes = 0,
				Hidden = 1, ///< not listed in menus
				Experimental = 2,
				Deprecated = 4
			};

			std::string id;
			std::string name;
			Flags<AlgorithmAttributes> attributes;
			bool isIoAlgorithm = false;
			std::function<std::unique_ptr<Algorithm>(const DataList&)> create;
			std::function<bool(const DataList&)> isCompatible;

			/// The last part of the menu path.
			std::string displayName() const;
		};

		explicit AlgorithmFactory(std::string groupName = {});
		virtual ~AlgorithmFactory();
		AlgorithmFactory(const AlgorithmFactory&) = delete;
		AlgorithmFactory& operator=(const AlgorithmFactory&) = delete;

		/// Creates the algorithm of that id for the data; null for an unknown id or data
		/// the algorithm does not accept.
		virtual std::unique_ptr<Algorithm> instantiateAlgorithm(const std::string& id, const DataList& data) const;
		virtual std::unique_ptr<IoAlgorithm> instantiateIoAlgorithm(const std::string& id, const DataList& data) const;
		virtual std::vector<const Descriptor*> compatibleDescriptors(const DataList& data) const;
		virtual std::vector<const Descriptor*> compatibleIoDescriptors(const DataList& data) const;
		/// Input/output algorithms that may load the file at `path` (those accepting no data).
		virtual std::vector<const Descriptor*> compatibleIoDescriptors(const Filesystem::Path& path) const;
		virtual const Descriptor* algorithmDescriptor(const std::string& id) const;
		virtual std::vector<const Descriptor*> algorithmDescriptors() const;
		virtual std::vector<const Descriptor*> ioAlgorithmDescriptors() const;
		/// Puts another factory before this one: its algorithms are listed and found first.
		virtual void addAlgorithmFactoryToFront(std::unique_ptr<AlgorithmFactory> factory);

		const std::string& groupName() const { return m_groupName; }

		/// Registers T, which offers `static bool createCompatible(const DataList&, Algorithm**)`.
		/// The id becomes "<group>.<id>" (the id alone without a group); a duplicate id is
		/// logged and ignored.
		template <typename T>
		void registerAlgorithm(std::string id, std::string name, Flags<Descriptor::AlgorithmAttributes> attributes = {},
			std::optional<Properties> properties = std::nullopt)
		{
			static_assert(std::is_base_of_v<Algorithm, T>, "registered classes must be algorithms");
			if (!m_groupName.empty())
				id = m_groupName + "." + id;
			if (findOwn(id))
			{
				Log::log(Log::Warning, "AlgorithmFactory", "Algorithm already registered: " + id);
				return;
			}
			Descriptor d;
			d.id = id;
			d.name = name;
			d.attributes = attributes;
			d.isIoAlgorithm = std::is_base_of_v<IoAlgorithm, T>;
			d.isCompatible = [](const DataList& data) { return T::createCompatible(data, nullptr); };
			d.create = [id, name, properties](const DataList& data) -> std::unique_ptr<Algorithm> {
				Algorithm* raw = nullptr;
				try
				{
					T::createCompatible(data, &raw);
				}
				catch (const std::exception& e)
				{
					delete raw;
					Log::log(Log::Error, "", "Cannot create algorithm " + name + ": " + e.what());
					return nullptr;
				}
				return finishCreation(std::unique_ptr<Algorithm>(raw), id, name, data, properties);
			};
			m_descriptors.push_back(std::make_unique<Descriptor>(std::move(d)));
			m_typeIds[std::type_index(typeid(T))] = id;
		}

		/// The full id under which T was registered here.
		template <typename T>
		std::optional<std::string> idOf() const
		{
			auto it = m_typeIds.find(std::type_index(typeid(T)));
			if (it == m_typeIds.end())
				return std::nullopt;
			return it->second;
		}

	private:
		static std::unique_ptr<Algorithm> finishCreation(std::unique_ptr<Algorithm> algorithm, const std::string& id,
			const std::string& name, const DataList& data, const std::optional<Properties>& properties);
		const Descriptor* findOwn(const std::string& id) const;

		std::string m_groupName;
		std::vector<std::unique_ptr<Descriptor>> m_descriptors;
		std::map<std::type_index, std::string> m_typeIds;
		std::vector<std::unique_ptr<AlgorithmFactory>> m_front;
	};
}
