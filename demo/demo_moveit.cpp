// The MoveIt step of the demonstration, on the plug-in's MoveIt integration: connects to the
// move group of a namespace through "Robotics;Connect to MoveIt!", plans to a joint goal,
// moves the arm, prints the joint states on the way until they reach the goal, and leaves a
// screenshot of the "ROS;Manage MoveIt! Control Stream" panel with the robot.
//
//   tessaryn-demo-moveit --goal J1,J2,... [--namespace NS] [--group G] [--seconds S]
//                        [--screenshot FILE.png]
//
// Joint values are in the host's units: radians for revolute joints, millimetres for
// prismatic ones. Exits 0 when the arm reached the goal within S seconds (default 30) of the
// start, finding the move group and its joint states included; 1 otherwise, 2 for wrong arguments, 130 when interrupted (Ctrl-C or TERM), which cancels the
// motion and waits for move_group to confirm the cancel.

#include "moveit/CreateMoveItControlStreamAlgorithm.h"
#include "moveit/ManageMoveItControlStreamAlgorithm.h"
#include "moveit/ManageMoveItControlStreamController.h"
#include "moveit/MoveItControlStream.h"
#include "runtime/ROSManager.h"

#include <Tessaryn/Core/Framework.h>
#include <Tessaryn/Gui/ApplicationController.h>
#include <Tessaryn/Gui/GuiApplication.h>
#include <Tessaryn/Gui/MainThread.h>
#include <Tessaryn/Robotics/RobotModel.h>
#include <Tessaryn/Robotics/RobotStateStream.h>

#include <QApplication>
#include <QMainWindow>
#include <QPixmap>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <future>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace Tessaryn;
using namespace Tessaryn::ROS;
using namespace std::chrono_literals;

namespace
{
	struct Options
	{
		std::string ns = "/";
		std::string group = "arm";
		std::vector<double> goal;
		double seconds = 30;
		std::string screenshot;
	};

	bool parseGoal(const std::string& text, std::vector<double>& goal)
	{
		std::stringstream in(text);
		for (std::string part; std::getline(in, part, ',');)
		{
			try
			{
				size_t used = 0;
				goal.push_back(std::stod(part, &used));
				if (used != part.size())
					return false;
			}
			catch (const std::exception&)
			{
				return false;
			}
		}
		return !goal.empty();
	}

	bool parse(int argc, char** argv, Options& o)
	{
		for (int i = 1; i + 1 < argc; i += 2)
		{
			const std::string a = argv[i], v = argv[i + 1];
			if (a == "--namespace")
				o.ns = v;
			else if (a == "--group")
				o.group = v;
			else if (a == "--goal")
			{
				if (!parseGoal(v, o.goal))
					return false;
			}
			else if (a == "--seconds")
			{
				try
				{
					o.seconds = std::stod(v);
				}
				catch (const std::exception&)
				{
					return false;
				}
			}
			else if (a == "--screenshot")
				o.screenshot = v;
			else
				return false;
		}
		return argc % 2 == 1 && !o.goal.empty() && o.seconds > 0;
	}

	std::string jointsText(const Eigen::VectorXd& q)
	{
		std::string out = "(";
		for (Eigen::Index i = 0; i < q.size(); ++i)
		{
			char buffer[32];
			std::snprintf(buffer, sizeof buffer, "%s%.3f", i ? ", " : "", q[i]);
			out += buffer;
		}
		return out + ")";
	}

	/// Keeps the latest joint positions of a stream and prints a few of them on the way.
	class JointStatePrinter
	{
	public:
		explicit JointStatePrinter(Stream& stream)
		{
			m_connection = stream.dataSignal.connect(
			    [this](std::shared_ptr<const StreamData> data)
			    {
				    auto s = std::dynamic_pointer_cast<const Robotics::RobotStateStreamData>(data);
				    if (!s || !s->state())
					    return;
				    std::lock_guard<std::mutex> lock(m_mutex);
				    m_latest = s->state()->jointPositions();
				    m_stamp = data->timestampDevice();
				    ++m_count;
				    const auto now = std::chrono::steady_clock::now();
				    if (m_printing && now - m_lastPrint >= 250ms)
				    {
					    m_lastPrint = now;
					    std::cout << "joint state " << m_count << ": " << m_stamp << " ms, " << jointsText(m_latest) << " rad\n"
					              << std::flush;
				    }
			    });
		}
		~JointStatePrinter() { m_connection->disconnect(); }

		void setPrinting(bool on)
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			m_printing = on;
		}
		bool near(const Eigen::VectorXd& goal, double tolerance) const
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			return m_latest.size() == goal.size() && (m_latest - goal).cwiseAbs().maxCoeff() < tolerance;
		}
		long count() const
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			return m_count;
		}
		std::string latestText() const
		{
			std::lock_guard<std::mutex> lock(m_mutex);
			return std::to_string(m_stamp) + " ms, " + jointsText(m_latest) + " rad";
		}

	private:
		mutable std::mutex m_mutex;
		std::shared_ptr<SignalConnection> m_connection;
		Eigen::VectorXd m_latest;
		std::uint64_t m_stamp = 0;
		long m_count = 0;
		bool m_printing = false;
		std::chrono::steady_clock::time_point m_lastPrint;
	};

	volatile std::sig_atomic_t interrupted = 0;

	extern "C" void onInterrupt(int) { interrupted = 1; }

	/// Waits for `done` while the user-interface thread's queue keeps being worked off; gives
	/// up when the limit passes or the user interrupts.
	template <typename Done> bool waitFor(Done done, std::chrono::duration<double> limit)
	{
		const auto end = std::chrono::steady_clock::now() + limit;
		while (!done())
		{
			if (std::chrono::steady_clock::now() > end || interrupted)
				return false;
			MainThread::waitAndProcess(20);
		}
		return true;
	}

	std::string secondsText(double seconds)
	{
		char text[32];
		std::snprintf(text, sizeof text, "%g s", seconds);
		return text;
	}

	int fail(const std::string& message)
	{
		std::cerr << "tessaryn-demo-moveit: " << message << "\n";
		return 1;
	}

	/// Shows the management panel of the stream in a window and saves a picture of it.
	bool screenshotPanel(MoveItControlStream& stream, const std::string& file)
	{
		QMainWindow window;
		window.setWindowTitle("Manage MoveIt! Control Stream");
		ApplicationController application(&window);
		ManageMoveItControlStreamAlgorithm algorithm(&stream);
		auto* panel = new ManageMoveItControlStreamController(&algorithm);
		panel->init();
		window.setCentralWidget(panel);
		window.resize(900, 700);
		window.show();
		bool saved = false;
		// The robot is drawn once the panel has seen a joint state.
		QTimer::singleShot(1500, &window,
		                   [&]
		                   {
			                   QCoreApplication::processEvents();
			                   const QPixmap pixmap = window.grab();
			                   saved = !pixmap.isNull() && pixmap.save(QString::fromStdString(file), "PNG");
			                   QApplication::quit();
		                   });
		QApplication::exec();
		window.takeCentralWidget();
		delete panel;
		return saved;
	}
} // namespace

int main(int argc, char** argv)
{
	Options options;
	if (!parse(argc, argv, options))
	{
		std::cerr << "usage: tessaryn-demo-moveit --goal J1,J2,... [--namespace NS] [--group G] [--seconds S] [--screenshot FILE.png]\n";
		return 2;
	}
	// Installed before ROS starts: an interrupt ends the waits below, and a motion under way is
	// canceled by letting go of the stream that started it.
	std::signal(SIGINT, onInterrupt);
	std::signal(SIGTERM, onInterrupt);
	Framework::init();
	int result = 0;
	{
		// Offscreen, with one line, when no display can be reached.
		const auto app = Gui::makeApplication(argc, argv, "tessaryn-demo-moveit");
		Gui::installMainThreadHook();

		// Every wait takes from the one time limit: --seconds bounds the whole run.
		const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(options.seconds);
		const auto left = [&] { return std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()); };
		const std::string within = " within " + secondsText(options.seconds) + " (--seconds)";

		// A move group that has just started may take a moment to be discovered. Its parameters
		// are asked for only once its node is seen: each ask waits for the parameter services.
		const std::string moveGroupNode = MoveItControlStream::namespaceBase(options.ns) + "/move_group";
		const auto nodeSeen = [&] {
			const auto nodes = TessarynROSManager::instance()->listNodes();
			return nodes && std::find(nodes->begin(), nodes->end(), moveGroupNode) != nodes->end();
		};
		const bool found = waitFor(
		    [&] {
			    return nodeSeen() && MoveItControlStream::checkParameters(options.ns, "robot_description", "robot_description_semantic");
		    },
		    left());
		if (!found)
			return fail("no move group with robot descriptions in namespace '" + options.ns + "'" + within);

		CreateMoveItControlStreamAlgorithm connect;
		connect.moveItNamespace = options.ns;
		connect.planningGroupName = options.group;
		connect.compute();
		MainThread::processPending();
		if (connect.status() != 0)
			return fail("connecting to MoveIt failed: " + connect.lastError());
		auto output = connect.takeOutput();
		std::unique_ptr<MoveItControlStream> stream = output.extractFirst<MoveItControlStream>();
		if (!stream || !stream->robotModelRef())
			return fail("connecting to MoveIt made no control stream");
		const auto names = stream->robotModelRef()->jointNames();
		std::cout << "connected to MoveIt in '" << options.ns << "': planning group " << stream->planningGroup() << ", " << names.size()
		          << " joints:";
		for (const auto& n : names)
			std::cout << " " << n;
		std::cout << "\n" << std::flush;

		JointStatePrinter states(*stream);
		if (!waitFor([&] { return states.count() > 0; }, left()))
			return fail("no joint states from the move group" + within);
		std::cout << "start: " << states.latestText() << "\n";

		Eigen::VectorXd goal = Eigen::Map<const Eigen::VectorXd>(options.goal.data(), static_cast<Eigen::Index>(options.goal.size()));
		std::cout << "goal:  " << jointsText(goal) << " rad\n" << std::flush;
		const auto planned = std::chrono::steady_clock::now();
		const auto plan = stream->requestPlan(goal);
		if (plan.status != MoveItControlStream::PlanStatus::Success || !plan.trajectory)
			return fail("planning failed (status " + std::to_string(static_cast<int>(plan.status)) +
			            (plan.errorCode ? ", MoveIt error " + std::to_string(plan.errorCode->val) : std::string()) + ")");
		std::cout << "plan: " << plan.trajectory->size() << " waypoints in "
		          << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - planned).count() << " ms\n"
		          << std::flush;
		states.setPrinting(true);
		const auto moved = std::chrono::steady_clock::now();
		std::string why;
		if (!stream->requestMove(&why))
			return fail(why.empty() ? "MoveIt did not take the plan for execution" : "not moving: " + why);
		const bool reached = waitFor([&] { return states.near(goal, 1e-3); }, left());
		states.setPrinting(false);
		if (interrupted)
		{
			std::cout << "interrupted: canceling the motion (last " << states.latestText() << ")\n" << std::flush;
			// The stream cancels the motion it started as it goes; the process waits for
			// move_group to confirm the cancel before it ends.
			stream.reset();
			return 130;
		}
		if (!reached)
			return fail("the arm did not reach the goal" + within + " (last " + states.latestText() + ")");
		char took[64];
		std::snprintf(took, sizeof took, "%.2f s", std::chrono::duration<double>(std::chrono::steady_clock::now() - moved).count());
		std::cout << "goal reached in " << took << ": " << states.latestText() << "\n" << std::flush;

		if (!options.screenshot.empty())
		{
			if (!screenshotPanel(*stream, options.screenshot))
				result = fail("could not write the screenshot " + options.screenshot);
			else
				std::cout << "screenshot: " << options.screenshot << "\n";
		}
		auto stopped = stream->stopAsync();
		waitFor([&] { return stopped.wait_for(0s) == std::future_status::ready; }, 10s);
		auto closed = stream->closeAsync();
		waitFor([&] { return closed.wait_for(0s) == std::future_status::ready; }, 10s);
	}
	Framework::shutdown();
	return result;
}
