/*
 * Keeps Algorithm's destructor out of line and ties each IoAlgorithm's settings to a
 * GlobalSettings group named after its demangled dynamic type.
 */
#include <Tessaryn/Algorithms/Algorithm.h>

#include <Tessaryn/Config/GlobalSettings.h>

#include <typeinfo>

namespace Tessaryn
{
	Algorithm::~Algorithm() = default;

	void IoAlgorithm::configureFromGlobalSettings()
	{
		GlobalSettings::load(GlobalSettings::demangle(typeid(*this).name()), *this);
	}

	Properties IoAlgorithm::userOptions(bool forLoad, bool forSave) const
	{
		Properties options;
		// Empty unless the requested direction matches the mode, e.g. forSave on a Load-mode
		// algorithm yields no options.
		if ((forLoad && m_mode == IoMode::Load) || (forSave && m_mode == IoMode::Save))
			configuration(&options);
		return options;
	}

	void IoAlgorithm::storeToGlobalSettings() const
	{
		GlobalSettings::store(GlobalSettings::demangle(typeid(*this).name()), *this);
	}
}
