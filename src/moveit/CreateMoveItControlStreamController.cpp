#include "moveit/CreateMoveItControlStreamController.h"

#include "communication/SimpleROSServiceCaller.h"
#include "moveit/CreateMoveItControlStreamAlgorithm.h"
#include "moveit/MoveGroupParameters.h"
#include "moveit/MoveItControlStream.h"
#include "moveit/SuggestibleStringParamControl.h"
#include "runtime/ROSManager.h"

#include <Tessaryn/Algorithms/FactoryRegistry.h>
#include <Tessaryn/Core/Log.h>
#include <Tessaryn/Gui/ApplicationController.h>
#include <Tessaryn/Gui/PropertiesWidget.h>
#include <Tessaryn/Robotics/RobotModel.h>

#include <rcl_interfaces/srv/get_parameters.hpp>

#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QRegularExpression>
#include <QThreadPool>
#include <QTimer>
#include <QXmlStreamReader>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>

namespace Tessaryn::ROS
{
	namespace
	{
		const char* const kCreateControllerLog = "CreateMoveItControlStreamController";
		/// How long discovery waits for one move group's parameter answer.
		constexpr std::chrono::seconds kParameterWait{2};
		/// The pause in typing after which the parameters are checked.
		constexpr int kTypingPauseMs = 300;

		/// How long the check waits for the move group's answer: 5 s, or the milliseconds of
		/// TESSARYN_MOVEIT_CHECK_WAIT_MS (a test makes it long to show that closing does not wait).
		std::chrono::milliseconds checkWait()
		{
			if (const char* text = std::getenv("TESSARYN_MOVEIT_CHECK_WAIT_MS"))
				if (const long ms = std::strtol(text, nullptr, 10); ms > 0)
					return std::chrono::milliseconds(ms);
			return std::chrono::seconds(5);
		}

		/// Whether both descriptions can be read, as MoveItControlStream::checkParameters answers,
		/// giving up (false) as soon as `stopped` says so.
		bool descriptionsReadable(const std::string& ns, const std::string& urdf, const std::string& srdf,
			const std::function<bool()>& stopped)
		{
			auto name = [](const std::string& param) {
				return QString::fromStdString(param).remove(QRegularExpression("^/+|/+$")).toStdString();
			};
			const auto values = MoveGroupParameters::readAll(ns, {name(urdf), name(srdf)}, checkWait(), stopped);
			return values && std::all_of(values->begin(), values->end(), [](const auto& v) { return v.has_value(); });
		}

		/// Whether an XML text holds no element at all (only a declaration or comments, or
		/// nothing): such a description names no groups, and is not an error.
		bool isEmptyDocument(const std::string& xml)
		{
			QXmlStreamReader reader(QByteArray::fromStdString(xml));
			while (!reader.atEnd())
				if (reader.readNext() == QXmlStreamReader::StartElement)
					return false;
			return reader.error() == QXmlStreamReader::NoError || reader.error() == QXmlStreamReader::PrematureEndOfDocumentError;
		}
	}

	/// How a check on a pool thread reaches the panel, if the panel is still there. A panel that
	/// closes stops its check, so that closing (and the program's end, which waits for the pool)
	/// never waits for the network.
	struct CreateMoveItControlStreamController::CheckLink
	{
		std::mutex mutex;
		CreateMoveItControlStreamController* owner;
		std::atomic<bool> closed{false};
	};

	CreateMoveItControlStreamController::CreateMoveItControlStreamController(CreateMoveItControlStreamAlgorithm* algorithm)
		: DefaultAlgorithmController(algorithm, "", true, false), m_algorithm(algorithm),
		  m_checkLink(std::make_shared<CheckLink>())
	{
		m_checkLink->owner = this;
		m_checkTimer = new QTimer(this);
		m_checkTimer->setSingleShot(true);
		m_checkTimer->setInterval(kTypingPauseMs);
		connect(m_checkTimer, &QTimer::timeout, this, [this] { startParameterCheck(); });
	}

	CreateMoveItControlStreamController::~CreateMoveItControlStreamController()
	{
		m_checkLink->closed = true;
		std::lock_guard<std::mutex> lock(m_checkLink->mutex);
		m_checkLink->owner = nullptr;
	}

	QString CreateMoveItControlStreamController::statusText() const { return m_status ? m_status->text() : QString(); }

	void CreateMoveItControlStreamController::setStatus(const QString& text)
	{
		if (!m_status)
			return;
		m_status->setText(text);
		m_status->setVisible(!text.isEmpty());
	}

	void CreateMoveItControlStreamController::discover()
	{
		auto* manager = TessarynROSManager::instance();
		auto nodes = manager->listNodes();
		auto mainNode = manager->mainNode();
		if (!nodes || !mainNode)
			return;
		std::vector<std::string> problems;
		for (const auto& full : *nodes)
		{
			std::vector<std::string> parts;
			for (size_t start = 0; start <= full.size();)
			{
				const size_t slash = std::min(full.find('/', start), full.size());
				if (slash > start)
					parts.push_back(full.substr(start, slash - start));
				start = slash + 1;
			}
			// Only a node named move_group is reached by the parameter paths and the move
			// group interface, so only its namespace can be connected to.
			if (parts.empty() || parts.back() != "move_group")
				continue;
			parts.pop_back();
			std::string ns = "/";
			for (size_t i = 0; i < parts.size(); ++i)
				ns += (i ? "/" : "") + parts[i];
			try
			{
				auto services = mainNode->get_service_names_and_types_by_node("move_group", ns);
				const bool plans = std::any_of(services.begin(), services.end(), [](const auto& s) {
					const std::string suffix = "/plan_kinematic_path";
					return s.first.size() >= suffix.size() && s.first.compare(s.first.size() - suffix.size(), suffix.size(), suffix) == 0;
				});
				// Two move groups in one namespace are listed twice: the user sees that there are two.
				if (plans)
					m_moveItNamespaces.push_back(ns);
			}
			catch (const std::exception& e)
			{
				// A node that left between the listing and the query.
				Log::log(Log::Debug, kCreateControllerLog, "Could not ask " + full + " for its services: " + e.what());
			}
		}
		for (const auto& ns : m_moveItNamespaces)
		{
			const std::string base = MoveItControlStream::namespaceBase(ns);
			SimpleROSServiceCaller<rcl_interfaces::srv::GetParameters> caller(base + "/move_group/get_parameters", "rcl_interfaces/GetParameters");
			if (!caller.connect() || !caller.waitForService(500))
				continue;
			rcl_interfaces::srv::GetParameters::Request request;
			request.names = {"robot_description_semantic"};
			auto response = caller.call(request);
			if (!response || response->wait_for(kParameterWait) != std::future_status::ready)
			{
				problems.push_back("The move group in " + ns + " did not answer");
				continue;
			}
			try
			{
				const auto answer = response->get();
				if (answer.values.size() != 1 || isEmptyDocument(answer.values.front().string_value))
					continue;
				std::vector<Robotics::SemanticGroup> groups;
				std::string error;
				if (!Robotics::parseSemanticGroups(answer.values.front().string_value, groups, &error))
				{
					problems.push_back("The robot description in " + ns + " cannot be read: " + error);
					continue;
				}
				std::vector<std::string> names;
				for (const auto& g : groups)
					names.push_back(g.name);
				m_planningGroups[ns] = names;
			}
			catch (const std::exception& e)
			{
				problems.push_back("The move group in " + ns + " did not answer: " + e.what());
			}
		}
		std::string text;
		for (const auto& p : problems)
			text += (text.empty() ? "" : "\n") + p;
		setStatus(QString::fromStdString(text));
	}

	void CreateMoveItControlStreamController::init()
	{
		DefaultAlgorithmController::init();
		if (!m_status)
		{
			m_status = new QLabel(this);
			m_status->setObjectName("moveItStatus");
			m_status->setWordWrap(true);
			m_status->setStyleSheet("color: #c0392b;");
			m_status->setVisible(false);
			if (layout())
				layout()->addWidget(m_status);
		}
		try
		{
			discover();
		}
		catch (const std::exception& e)
		{
			setStatus(QString::fromStdString(std::string("Looking for MoveIt failed: ") + e.what()));
		}

		m_namespaceControl = new SuggestibleStringParamControl("moveItNamespace", nullptr, 1);
		m_namespaceControl->m_suggester = [this] { return m_moveItNamespaces; };
		m_namespaceControl->updateWidget();
		setParamControl("moveItNamespace", new LabeledParamControl("moveItNamespace", m_namespaceControl, tr("MoveIt namespace")));

		m_groupControl = new SuggestibleStringParamControl("planningGroupName", nullptr, 1);
		m_groupControl->m_suggester = [this] {
			if (m_moveItNamespaces.empty())
				return std::vector<std::string>();
			auto it = m_planningGroups.find(m_moveItNamespaces.front());
			return it == m_planningGroups.end() ? std::vector<std::string>() : it->second;
		};
		m_groupControl->updateWidget();
		setParamControl("planningGroupName", new LabeledParamControl("planningGroupName", m_groupControl, tr("Planning group name")));

		connect(m_namespaceControl, &ParamControl::valueChanged, this, [this] {
			const std::string ns = m_namespaceControl->comboBox() ? m_namespaceControl->comboBox()->currentText().toStdString() : "";
			auto it = m_planningGroups.find(ns);
			const std::vector<std::string> groups = it == m_planningGroups.end() ? std::vector<std::string>() : it->second;
			m_groupControl->m_suggester = [groups] { return groups; };
			m_groupControl->updateWidget();
		});
		updateProperties(currentProperties());
		onParameterChanged("moveItNamespace");
	}

	void CreateMoveItControlStreamController::onParameterChanged(const std::string& name)
	{
		DefaultAlgorithmController::onParameterChanged(name);
		if (m_algorithm)
			m_checkTimer->start();
	}

	void CreateMoveItControlStreamController::startParameterCheck()
	{
		const unsigned generation = ++m_checkGeneration;
		auto link = m_checkLink;
		QThreadPool::globalInstance()->start([link, generation, ns = m_algorithm->moveItNamespace.value(),
												 urdf = m_algorithm->robotDescriptionParam.value(),
												 srdf = m_algorithm->robotDescriptionSemanticParam.value()] {
			bool readable = false;
			try
			{
				readable = descriptionsReadable(ns, urdf, srdf, [link] { return link->closed.load(); });
			}
			catch (const std::exception& e)
			{
				Log::log(Log::Error, kCreateControllerLog, std::string("Reading the robot descriptions failed: ") + e.what());
			}
			// Held while posting, so the panel cannot go in between; a posted call to a panel
			// that goes later is dropped with it.
			std::lock_guard<std::mutex> lock(link->mutex);
			if (auto* owner = link->owner)
				QMetaObject::invokeMethod(owner, [owner, generation, readable] { owner->onParametersChecked(generation, readable); },
					Qt::QueuedConnection);
		});
	}

	void CreateMoveItControlStreamController::onParametersChecked(unsigned generation, bool readable)
	{
		// Only the answer for the parameters as they are now counts.
		if (generation == m_checkGeneration && !m_checkTimer->isActive())
			setComputeEnabled(readable);
	}

	void CreateMoveItControlStreamController::onCompute()
	{
		if (!m_algorithm)
			return;
		setStatus({});
		OwningDataList output;
		try
		{
			Properties p = currentProperties();
			p.setName("");
			m_algorithm->configure(&p);
			m_algorithm->compute();
			if (m_algorithm->status() != 0)
			{
				const std::string why = m_algorithm->lastError().empty() ? "Connecting to MoveIt failed" : m_algorithm->lastError();
				setStatus(QString::fromStdString(why));
				emit computed(m_algorithm->status());
				return;
			}
			output = m_algorithm->takeOutput();
		}
		catch (const std::exception& e)
		{
			setStatus(QString::fromStdString(std::string("Connecting to MoveIt failed: ") + e.what()));
			return;
		}
		std::unique_ptr<MoveItControlStream> stream = output.extractFirst<MoveItControlStream>();
		if (!stream)
			return;
		auto* application = ApplicationController::instance();
		if (!application)
		{
			setStatus(tr("No application to hand the stream to"));
			return;
		}
		MoveItControlStream* raw = stream.get();
		application->dataModel().add(std::move(stream), "", nullptr);
		if (auto manage = FactoryRegistry::get().instantiateAlgorithm("ROS.ManageMoveItControlStream", DataList{raw}))
			application->openAlgorithm(std::move(manage));
		emit computed(0);
		closeAlgorithm(true);
	}
}
