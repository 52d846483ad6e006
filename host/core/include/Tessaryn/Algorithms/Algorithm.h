#pragma once

#include <Tessaryn/Config/Configurable.h>
#include <Tessaryn/Config/Properties.h>
#include <Tessaryn/Data/DataList.h>

#include <string>

namespace Tessaryn
{
	class Progress;

	/// A computation the host offers to the user. Factories create it through the class's
	/// static `createCompatible(const DataList&, Algorithm** out)`, which answers whether the
	/// class accepts the data and, with `out` not null, stores a new algorithm there (owned by
	/// the caller). The host then configures it, calls `compute()`, reads `status()` and takes
	/// the results with `takeOutput()`.
	class Algorithm : public Configurable
	{
	public:
		/// Status values; algorithms may use further positive codes for their own failures.
		enum Status : int
		{
			Success = 0,
			Error = 1,
			InvalidInput = 2,
			Incomplete = 3,
			Unknown = -1
		};

		/// What the factory that made the algorithm recorded about it.
		struct FactoryInfo
		{
			std::string id;
			std::string name;
			DataList data;
		};

		Algorithm() = default;
		~Algorithm() override;

		virtual void compute() = 0;
		/// Moves the results out; a second call gives an empty list.
		virtual OwningDataList takeOutput() { return {}; }
		/// Where `compute` reports its progress (may be null: nothing is reported).
		virtual void setProgress(Progress* progress) { m_progress = progress; }
		/// The value the algorithm last set; Unknown before the first `compute`.
		virtual int status() const { return m_status; }
		/// Whether the algorithm may live on when its input data is deleted.
		virtual bool survivesDataDeletion() const { return false; }

		Progress* progress() const { return m_progress; }

		const FactoryInfo& factoryInfo() const { return m_factoryInfo; }
		void setFactoryInfo(FactoryInfo info) { m_factoryInfo = std::move(info); }

		/// The default: accepts nothing.
		static bool createCompatible(const DataList&, Algorithm**) { return false; }

	protected:
		void setStatus(int status) { m_status = status; }

	private:
		int m_status = Unknown;
		Progress* m_progress = nullptr;
		FactoryInfo m_factoryInfo;
	};

	/// An algorithm that loads data from, or saves data to, a location.
	class IoAlgorithm : public Algorithm
	{
	public:
		enum class IoMode : int
		{
			Load = 0,
			Save = 1
		};

		IoAlgorithm(IoMode mode, int flags) : m_mode(mode), m_flags(flags) {}

		IoMode ioMode() const { return m_mode; }
		int ioFlags() const { return m_flags; }

		/// The options a user may set before loading (`forLoad`) or saving (`forSave`): by
		/// default the algorithm's configuration when the flag of its mode is set, else none.
		virtual Properties userOptions(bool forLoad, bool forSave) const;
		/// Configures the algorithm from the global settings group named by its full type
		/// name (`GlobalSettings::demangle` of its dynamic type).
		virtual void configureFromGlobalSettings();
		/// Stores the current configuration in that group.
		virtual void storeToGlobalSettings() const;

		const std::string& location() const { return m_location; }
		void setLocation(const std::string& location) { m_location = location; }

	private:
		IoMode m_mode;
		int m_flags;
		std::string m_location;
	};
}
