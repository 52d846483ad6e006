// Shared set-up of the widget tests: one QApplication for the process (offscreen platform),
// and a private settings store per test.
#pragma once

#include <Tessaryn/Config/GlobalSettings.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

namespace UiTest
{
	/// Points the global settings store at a fresh file for the test's lifetime.
	class PrivateSettings
	{
	public:
		PrivateSettings()
		{
			const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
			m_dir = std::filesystem::temp_directory_path() /
				("tessaryn-ui-" + std::to_string(::getpid()) + "-" + (info ? std::string(info->test_suite_name()) + "." + info->name() : "x"));
			std::filesystem::remove_all(m_dir);
			std::filesystem::create_directories(m_dir);
			Tessaryn::GlobalSettings::setFilePath(Tessaryn::Filesystem::Path((m_dir / "settings.conf").string()));
		}
		~PrivateSettings()
		{
			Tessaryn::GlobalSettings::setFilePath(Tessaryn::Filesystem::Path(std::string()));
			std::error_code ec;
			std::filesystem::remove_all(m_dir, ec);
		}
		const std::filesystem::path& dir() const { return m_dir; }

	private:
		std::filesystem::path m_dir;
	};

	/// Runs the event loop until `done` or the time is up; returns `done()`.
	inline bool processEventsUntil(const std::function<bool()>& done, int timeoutMs = 5000)
	{
		QElapsedTimer timer;
		timer.start();
		while (!done() && timer.elapsed() < timeoutMs)
			QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
		return done();
	}
}
