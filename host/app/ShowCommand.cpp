/*
 * Implements the show command: it parses the arguments, creates and configures the algorithm, and
 * puts its controller's panel in a main window run by the Qt event loop. Everything after the
 * window is shown is scheduled on that loop. Single-shot timers press the named buttons 300 ms
 * apart in whichever widget is in front. Then either a 50 ms poll waits for the awaited text, or
 * one timer takes the screenshot. The lambdas share `result`, which turns nonzero at the first
 * failure, makes later steps return early, and is returned in place of the loop's code.
 */
#include "ShowCommand.h"

#include "AlgorithmArguments.h"
#include "IoArguments.h"
#include "GuiApplication.h"
#include "Interrupts.h"
#include "LoggedErrors.h"

#include <Tessaryn/Algorithms/FactoryRegistry.h>
#include <Tessaryn/Core/Framework.h>
#include <Tessaryn/Gui/AlgorithmController.h>
#include <Tessaryn/Gui/ApplicationController.h>
#include <Tessaryn/Gui/DefaultControllerFactory.h>
#include <Tessaryn/Gui/MainThread.h>

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QPixmap>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <iostream>

namespace Tessaryn::HostApp
{
	namespace
	{
		// Time the window gets to lay itself out and run queued work before it is rendered.
		constexpr int kLayoutSettleMs = 300;
		// How long --wait-for waits for its text.
		constexpr int kAwaitLimitMs = 30000;

		const char* const kShowUsage = "usage: tessaryn-host show ID [KEY=VALUE ...] [--press BUTTON]... [--wait-for TEXT] [--screenshot FILE.png]";

		/// The buttons of a window as --press names them, with the text they show:
		/// "pushButton_load ('Load file'), ...".
		std::string buttonsOf(const QWidget& window)
		{
			QStringList names;
			for (const QAbstractButton* button : window.findChildren<QAbstractButton*>())
			{
				if (button->objectName().isEmpty())
					continue;
				QString text = button->text();
				// Drops mnemonic ampersands but keeps an escaped one: "Save && &Load" becomes
				// "Save & Load".
				text.remove(QRegularExpression("&(?!&)"));
				const QString entry = button->objectName() + (text.isEmpty() ? QString() : " ('" + text + "')");
				// Buttons with the same name and text are listed once.
				if (!names.contains(entry))
					names << entry;
			}
			return names.isEmpty() ? std::string("it has no button with an object name") : "the buttons of this panel: " + names.join(", ").toStdString();
		}
	}

	int showCommand(const std::vector<std::string>& args)
	{
		std::string id;
		std::string screenshot;
		std::string awaited;
		std::vector<std::string> keyValues;
		std::vector<std::string> presses;
		// Starts at 1 because args[0] is the command word; each option taking a value consumes the
		// next argument with ++i.
		for (size_t i = 1; i < args.size(); ++i)
		{
			if (args[i] == "--help" || args[i] == "-h")
			{
				std::cout << kShowUsage << "\n"
							 "Opens the algorithm's panel, configured with the KEY=VALUE arguments, in a window (offscreen\n"
							 "when there is no display); presses the buttons of those object names one after the other\n"
							 "and, with --screenshot, renders the window to FILE.png and exits. --wait-for renders it only\n"
							 "once a label or button of the window reads TEXT (a panel that fills itself in the\n"
							 "background), at most 30 s. A missing button or text ends the command with exit code 1.\n";
				return 0;
			}
			if (args[i] == "--press")
			{
				if (i + 1 >= args.size())
					return fail("--press needs a button's object name", 2);
				presses.push_back(args[++i]);
				continue;
			}
			if (args[i] == "--wait-for")
			{
				if (i + 1 >= args.size())
					return fail("--wait-for needs a text", 2);
				awaited = args[++i];
				continue;
			}
			if (args[i] == "--screenshot")
			{
				if (i + 1 >= args.size())
					return fail("--screenshot needs a file name", 2);
				screenshot = args[++i];
			}
			else if (looksLikeOption(args[i]))
				return fail("show: unknown option '" + args[i] + "'\n" + kShowUsage, 2);
			else if (id.empty())
				id = args[i];
			else if (isKeyValue(args[i]))
				keyValues.push_back(args[i]);
			else
				return fail("unexpected argument '" + args[i] + "'", 2);
		}
		// The first argument that is not an option becomes the id, so a KEY=VALUE before any id is
		// taken as the id.
		if (id.empty())
			return fail(kShowUsage, 2);
		const auto* descriptor = FactoryRegistry::get().algorithmDescriptor(id);
		if (!descriptor)
			return fail("unknown algorithm '" + id + "' (see 'tessaryn-host algorithms')");

		// Made only after the arguments and the id are checked, so a usage error exits without
		// starting Qt.
		const std::unique_ptr<QApplication> qtApplication = makeGuiApplication();
		QApplication& app = *qtApplication;
		MainThread::processPending();

		// An empty DataList: only algorithms that can be created without input can be shown.
		auto algorithm = FactoryRegistry::get().instantiateAlgorithm(id, DataList());
		if (!algorithm)
			return fail("algorithm '" + id + "' cannot be created without input data");
		// Configured before the panel is built, as a restored configuration would be.
		if (const std::string error = applyIoArguments(*algorithm, keyValues); !error.empty())
			return fail("algorithm '" + id + "' " + error, 2);
		// An error that starts with "has no" gets the algorithm named in front of it, so that it
		// reads "algorithm 'ID' has no …".
		if (const std::string error = applyArguments(*algorithm, keyValues); !error.empty())
			return fail((error.rfind("has no", 0) == 0 ? "algorithm '" + id + "' " : std::string()) + error, 2);

		QMainWindow window;
		window.setWindowTitle(QString::fromStdString(descriptor->displayName()));
		// What the panel computes goes to the data model; say so on the console.
		ApplicationController application(&window);
		application.dataModel().dataAdded.connect([](Data* d) { std::cout << "added: " << (d->name().empty() ? "(unnamed)" : d->name()) << "\n"; });
		std::unique_ptr<AlgorithmController> controller = createAndInitController(algorithm.get());
		if (QWidget* panel = AlgorithmController::widgetOf(controller.get()))
		{
			window.setCentralWidget(panel);
			// The window owns the panel widget, and with it the controller.
			controller.release();
		}
		else
			window.setCentralWidget(new QLabel(QObject::tr("%1 has no panel").arg(window.windowTitle())));
		// After release() the unique_ptr is empty, so the controller is sought by casting the
		// central widget back; without a panel the unreleased controller is used.
		AlgorithmController* shown = controller ? controller.get() : dynamic_cast<AlgorithmController*>(window.centralWidget());
		// The quit is queued, so it runs once control is back in the event loop rather than inside
		// the signal's handler.
		if (shown)
			shown->closeRequested.connect([&app](bool) { QMetaObject::invokeMethod(&app, &QApplication::quit, Qt::QueuedConnection); });

		const QSize hint = window.sizeHint();
		// Keeps at least 420x240: a hint of 300x500 gives 420x500.
		window.resize(std::max(420, hint.width()), std::max(240, hint.height()));
		window.show();

		// The widget in front: a modal dialog the controller opened, else the window.
		auto front = [&window]() -> QWidget* {
			QWidget* modal = QApplication::activeModalWidget();
			return modal ? modal : &window;
		};
		// Zero while every step has gone well; the first failure sets it to 1 and quits the loop.
		int result = 0;
		// Buttons pressed one after the other (a press may open a dialog of its own).
		for (size_t i = 0; i < presses.size(); ++i)
			QTimer::singleShot(kLayoutSettleMs * static_cast<int>(i + 1), &window, [&, name = presses[i]] {
				// Timers already due still run after a failed press has asked the loop to end.
				if (result != 0)
					return;
				// Looked up in the front widget at the time of the press, so a dialog opened by an
				// earlier press is searched instead of the window.
				auto* button = front()->findChild<QAbstractButton*>(QString::fromStdString(name));
				if (!button)
				{
					// Lists the pressable names of that same front widget to help pick the right
					// one.
					std::cerr << "tessaryn-host: no button '" << name << "' to press; " << buttonsOf(*front()) << "\n";
					result = 1;
					app.quit();
				}
				else
					QTimer::singleShot(0, button, &QAbstractButton::click);
			});
		auto takeScreenshot = [&] {
			if (result != 0)
				return;
			// Lets queued paints and updates happen before the widget is grabbed.
			QCoreApplication::processEvents();
			const QPixmap pixmap = front()->grab();
			// Both an empty grab and a failed write end with code 1; the loop is quit either way.
			if (pixmap.isNull() || !pixmap.save(QString::fromStdString(screenshot), "PNG"))
			{
				std::cerr << "tessaryn-host: could not write the screenshot " << screenshot << "\n";
				result = 1;
			}
			else
				std::cout << "screenshot: " << screenshot << " (" << pixmap.width() << "x" << pixmap.height() << ")\n";
			app.quit();
		};
		// One settle interval after the last press: with two presses at 300 and 600 ms, this gives
		// 900 ms.
		const int afterPresses = kLayoutSettleMs * static_cast<int>(presses.size() + 1);
		if (!awaited.empty())
		{
			// Looked for in what the user reads: the texts of labels and buttons.
			const QString text = QString::fromStdString(awaited);
			auto shows = [&front, text] {
				for (const QLabel* label : front()->findChildren<QLabel*>())
					if (label->isVisible() && label->text().contains(text))
						return true;
				for (const QAbstractButton* button : front()->findChildren<QAbstractButton*>())
					if (button->isVisible() && button->text().contains(text))
						return true;
				return false;
			};
			// Parented to the window, so the timer is deleted with it.
			auto* poll = new QTimer(&window);
			QElapsedTimer waited;
			waited.start();
			// `waited` is copied into the lambda; the copy keeps the same start time.
			QObject::connect(poll, &QTimer::timeout, &window, [&, poll, shows, waited, afterPresses] {
				// The text is not checked before the presses have had their time.
				if (waited.elapsed() < afterPresses)
					return;
				if (shows())
				{
					poll->stop();
					std::cout << "shown: " << awaited << "\n" << std::flush;
					if (!screenshot.empty())
						takeScreenshot();
				}
				else if (waited.elapsed() > afterPresses + kAwaitLimitMs)
				{
					// Gives up 30 s after the presses are done: with one press, at 600 + 30000 ms.
					poll->stop();
					std::cerr << "tessaryn-host: the window did not show '" << awaited << "' within " << kAwaitLimitMs / 1000 << " s\n";
					result = 1;
					app.quit();
				}
			});
			// Checks every 50 ms; each check walks all labels and buttons of the front widget.
			poll->start(50);
		}
		else if (!screenshot.empty())
			QTimer::singleShot(afterPresses, &window, takeScreenshot);
		// Ctrl-C closes the window as the user would.
		bool interrupted = false;
		InterruptWatch interrupts;
		interrupts.watchFrom(&window, [&] {
			interrupted = true;
			std::cout << "interrupted: closing the window\n" << std::flush;
			app.quit();
		});
		// Only an interactive run, without a screenshot, waits for the user and says so.
		if (screenshot.empty())
			std::cout << "showing " << id << "; close the window or press Ctrl-C to end\n" << std::flush;
		const int loop = app.exec();
		// A Ctrl-C that ended the loop before the screenshot was taken exits with code 1 instead
		// of the loop's 0.
		if (interrupted && !screenshot.empty() && result == 0)
			return fail("interrupted before the screenshot was taken");
		// A failure recorded by the timers wins over the exit code of app.exec().
		return result != 0 ? result : loop;
	}
}
