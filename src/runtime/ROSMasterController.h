#pragma once

#include <Tessaryn/Gui/AlgorithmController.h>

#include <QWidget>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

class Ui_ROSMasterController;

namespace Tessaryn::ROS
{
	class ROSMasterAlgorithm;

	/// Panel of the "ROS Master" algorithm: shows whether the ROS runtime is connected
	/// ("Connected to DDS") or not ("Disconnected"). A status thread brings the runtime up when
	/// it starts, asks it every 300 ms and hands changes to the panel's thread; Start brings
	/// the runtime up while the panel reads "Disconnected".
	class ROSMasterController : public QWidget, public AlgorithmController
	{
		Q_OBJECT

	public:
		explicit ROSMasterController(ROSMasterAlgorithm* algorithm);
		~ROSMasterController() override;

		/// Builds the panel and starts the status thread (once, however often it is called).
		void init() override;

	private slots:
		void onStartStop();

	private:
		void threadFunction();
		/// On the panel's thread: shows connected (1) or not (0).
		void showConnectionState(int state);

		std::unique_ptr<Ui_ROSMasterController> m_ui;
		std::atomic<int> m_connectionState{0};
		std::mutex m_mutex;
		std::thread m_statusThread;
		std::atomic<bool> m_running{false};
		ROSMasterAlgorithm* m_masterAlgorithm;
		/// Ends the status thread's pause early when the panel goes.
		std::condition_variable m_wake;
	};
}
