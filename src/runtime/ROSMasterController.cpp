#include "runtime/ROSMasterController.h"

#include "runtime/ROSMaster.h"
#include "runtime/ROSMasterAlgorithm.h"

#include "ui_ROSMasterController.h"

#include <chrono>

namespace Tessaryn::ROS
{
	namespace
	{
		constexpr std::chrono::milliseconds kStatusPeriod{300};
	}

	ROSMasterController::ROSMasterController(ROSMasterAlgorithm* algorithm)
		: QWidget(nullptr)
		, AlgorithmController(algorithm)
		, m_ui(std::make_unique<Ui_ROSMasterController>())
		, m_masterAlgorithm(algorithm)
	{
	}

	ROSMasterController::~ROSMasterController()
	{
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			m_running = false;
		}
		m_wake.notify_all();
		if (m_statusThread.joinable())
			m_statusThread.join();
		// Updates still queued for this panel are dropped with the QObject.
	}

	void ROSMasterController::init()
	{
		std::lock_guard<std::mutex> lock(m_mutex);
		if (m_running)
			return;
		m_ui->setupUi(this);
		m_ui->lblStatus->setText(tr("Disconnected"));
		m_ui->lblStatus->setStyleSheet("font-weight: bold; color: red");
		// ROS 2 has no master URI and no ROS IP; only the status row applies.
		m_ui->lblMasterUriLabel->hide();
		m_ui->lblMasterUri->hide();
		m_ui->lblRosIpLabel->hide();
		m_ui->lblRosIp->hide();
		connect(m_ui->buttonStartStop, &QPushButton::clicked, this, &ROSMasterController::onStartStop);
		m_running = true;
		m_statusThread = std::thread(&ROSMasterController::threadFunction, this);
	}

	void ROSMasterController::onStartStop()
	{
		m_ui->buttonStartStop->setEnabled(false);
		if (m_connectionState == 0 && m_masterAlgorithm)
			m_masterAlgorithm->start();
		m_ui->buttonStartStop->setEnabled(true);
	}

	void ROSMasterController::threadFunction()
	{
		int shown = -1;
		// The panel is where a user looks for the connection: bring the runtime up once, as the
		// Start button would (joining DDS is all there is to connect to).
		if (m_running && !rosRuntimeAvailable())
			ROSMaster::start();
		while (m_running)
		{
			// Connected only when the ROS runtime itself says it is up: a failed ROS start
			// must not read as a connection.
			const int state = rosRuntimeAvailable() ? 1 : 0;
			m_connectionState = state;
			if (state != shown)
			{
				QMetaObject::invokeMethod(this, [this, state] { showConnectionState(state); }, Qt::QueuedConnection);
				shown = state;
			}
			std::unique_lock<std::mutex> lock(m_mutex);
			m_wake.wait_for(lock, kStatusPeriod, [this] { return !m_running; });
		}
	}

	void ROSMasterController::showConnectionState(int state)
	{
		if (state == 1)
		{
			m_ui->lblStatus->setText(tr("Connected to DDS"));
			m_ui->lblStatus->setStyleSheet("font-weight: bold; color: green");
			m_ui->buttonStartStop->setEnabled(false);
		}
		else
		{
			m_ui->lblStatus->setText(tr("Disconnected"));
			m_ui->lblStatus->setStyleSheet("font-weight: bold; color: red");
			m_ui->buttonStartStop->setEnabled(true);
		}
	}
}
