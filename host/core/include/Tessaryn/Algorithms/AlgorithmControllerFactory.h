#pragma once

#include <string>
#include <vector>

namespace Tessaryn
{
	class Algorithm;
	class AlgorithmController;
	class DataList;

	/// Picks the panel (controller) for an algorithm. Controllers are user-interface
	/// objects defined by the widgets part of the host; this library only passes them on.
	class AlgorithmControllerFactory
	{
	public:
		explicit AlgorithmControllerFactory(std::string groupName = {}) : m_groupName(std::move(groupName)) {}
		virtual ~AlgorithmControllerFactory();

		/// A new controller for the algorithm (owned by the caller), or null.
		virtual AlgorithmController* create(Algorithm* algorithm) const = 0;
		/// Names of the data panels this factory offers for the data; none by default.
		virtual std::vector<std::string> compatibleDataControllers(const DataList& data) const;

		const std::string& groupName() const { return m_groupName; }

	private:
		std::string m_groupName;
	};

	/// Annotation types a plug-in adds to the host; none are needed here beyond ownership.
	class DataAnnotationFactory
	{
	public:
		explicit DataAnnotationFactory(std::string groupName = {}) : m_groupName(std::move(groupName)) {}
		virtual ~DataAnnotationFactory();
		const std::string& groupName() const { return m_groupName; }

	private:
		std::string m_groupName;
	};
}
