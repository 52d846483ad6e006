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

	void IoAlgorithm::storeToGlobalSettings() const
	{
		GlobalSettings::store(GlobalSettings::demangle(typeid(*this).name()), *this);
	}
}
