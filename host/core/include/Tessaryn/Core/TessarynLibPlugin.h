#pragma once

#include <memory>
#include <string>
#include <vector>

namespace Tessaryn
{
	class AlgorithmFactory;
	class AlgorithmControllerFactory;
	class DataAnnotationFactory;
	class ApplicationController;

	/// Base class of every plug-in library's plug-in object. The host creates it through the
	/// library's exported `tessarynCreatePlugin`, calls `init` once and deletes it.
	class TessarynLibPlugin
	{
	public:
		virtual ~TessarynLibPlugin();
		virtual std::string author() const { return {}; }
		virtual std::string description() const { return {}; }
		/// Ids of the plug-ins this one needs; the host refuses it when one is missing.
		virtual std::vector<std::string> dependencies() const { return {}; }
		/// Start-up; 0 on success.
		virtual int init() { return 0; }
		virtual void setApplicationController(ApplicationController&) {}

		/// Hands the plug-in's factories to the host, which owns them from then on.
		void registerFactories(std::unique_ptr<AlgorithmFactory> algorithms, std::unique_ptr<AlgorithmControllerFactory> controllers,
			std::unique_ptr<DataAnnotationFactory> annotations);

		/// The id under which the host loaded the plug-in (set by the loader).
		const std::string& pluginId() const { return m_pluginId; }
		void setPluginId(const std::string& id) { m_pluginId = id; }

	private:
		std::string m_pluginId;
	};

	/// A plug-in library keeps one of these as a static object, built with its id function,
	/// so the host can tell which plug-ins are loaded into the process.
	class PluginAutoRegistrationGuard
	{
	public:
		using IdFunction = const char* (*)();
		explicit PluginAutoRegistrationGuard(IdFunction id);
		~PluginAutoRegistrationGuard();
		PluginAutoRegistrationGuard(const PluginAutoRegistrationGuard&) = delete;
		PluginAutoRegistrationGuard& operator=(const PluginAutoRegistrationGuard&) = delete;

		/// Ids of the libraries whose guard is alive, in load order.
		static std::vector<std::string> registeredIds();

	private:
		std::string m_id;
	};
}
