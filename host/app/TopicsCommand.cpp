#include "TopicsCommand.h"

#include "AlgorithmArguments.h"
#include "GuiApplication.h"
#include "Interrupts.h"

#include <Tessaryn/Algorithms/FactoryRegistry.h>
#include <Tessaryn/Config/Properties.h>
#include <Tessaryn/Gui/AlgorithmController.h>
#include <Tessaryn/Gui/DefaultControllerFactory.h>
#include <Tessaryn/Util/String.h>

#include <QApplication>
#include <QComboBox>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <iostream>
#include <memory>
#include <set>

namespace Tessaryn::HostApp
{
	namespace
	{
		// Time the panels get to build their controls.
		constexpr int kPanelSettleMs = 300;

		/// A panel of one stream kind and its list controls of topics or TF frames.
		struct Panel
		{
			std::unique_ptr<Algorithm> algorithm;
			std::unique_ptr<AlgorithmController> controller;
			QPointer<QWidget> widget;
			// (parameter, message type; empty for a TF frame list)
			std::vector<std::pair<std::string, std::string>> lists;
			// The list control of a parameter, looked up each time: the panel may rebuild it.
			QComboBox* box(const std::string& name) const
			{
				return widget ? widget->findChild<QComboBox*>(QString::fromStdString(name)) : nullptr;
			}
		};

		void findLists(const Properties& p, Panel& out)
		{
			for (const auto& e : p.params())
				if (const auto list = PropertiesDetail::findAttribute(e.attributes, "rosList"))
					out.lists.emplace_back(e.name, *list == "topic" ? PropertiesDetail::findAttribute(e.attributes, "rosMessageType").value_or("?") : "");
			for (const Properties* sub : p.subPropertiesList())
				findLists(*sub, out);
		}

		/// The message types a choice among several offers ("a;b", "a,b").
		std::vector<std::string> alternativesOf(const std::string& values)
		{
			std::vector<std::string> out;
			for (const auto& part : String::split(values, ";"))
				for (const auto& alternative : String::split(part, ","))
					out.push_back(String::trimCopy(alternative));
			return out;
		}

		/// A stream that reads several message types lists the topics of only one of them: its
		/// topic list names that type, and a setting beside the list chooses among all of them
		/// (a tracking kind's hidden message type). For each other type not in `covered`, a copy
		/// of `root` in which the list offers topics of that type and the setting chooses it.
		void otherTypeConfigurations(Properties& node, Properties& root, std::set<std::string>& covered, std::vector<Properties>& out)
		{
			const auto params = node.params();
			for (const auto& list : params)
			{
				const auto type = PropertiesDetail::findAttribute(list.attributes, "rosMessageType");
				if (PropertiesDetail::findAttribute(list.attributes, "rosList").value_or("") != "topic" || !type)
					continue;
				for (const auto& choice : params)
				{
					const auto values = PropertiesDetail::findAttribute(choice.attributes, "values");
					const auto alternatives = values ? alternativesOf(*values) : std::vector<std::string>();
					if (choice.name == list.name || std::find(alternatives.begin(), alternatives.end(), *type) == alternatives.end())
						continue;
					for (const auto& alternative : alternatives)
					{
						if (!covered.insert(alternative).second)
							continue;
						node.setParamAttribute(list.name, "rosMessageType", alternative);
						node.setParamText(choice.name, alternative);
						out.push_back(root);
						node.setParamAttribute(list.name, "rosMessageType", *type);
						node.setParamText(choice.name, choice.value);
					}
				}
			}
			for (Properties* child : node.subPropertiesList())
				otherTypeConfigurations(*child, root, covered, out);
		}

		/// The panel of the offer's stream kind, configured further by `configuration` when given.
		std::unique_ptr<Panel> makePanel(const Offer& offer, const Properties* configuration)
		{
			auto panel = std::make_unique<Panel>();
			panel->algorithm = FactoryRegistry::get().instantiateAlgorithm(offer.algorithmId, DataList());
			if (!panel->algorithm)
				return nullptr;
			Properties kindChoice;
			kindChoice.setParamText(offer.parameter, offer.choice, PropertiesDetail::Enum);
			panel->algorithm->configure(&kindChoice);
			if (configuration)
				panel->algorithm->configure(configuration);
			panel->controller = createAndInitController(panel->algorithm.get());
			panel->widget = AlgorithmController::widgetOf(panel->controller.get());
			if (!panel->widget)
				return nullptr;
			Properties config;
			panel->algorithm->configuration(&config);
			findLists(config, *panel);
			return panel;
		}

		// The list controls read the graph and the TF buffer afresh when pressed; a right-button
		// press leaves the list closed.
		void press(QComboBox* box)
		{
			if (!box)
				return;
			QMouseEvent event(QEvent::MouseButtonPress, QPointF(1, 1), Qt::RightButton, Qt::RightButton, Qt::NoModifier);
			QCoreApplication::sendEvent(box, &event);
		}
	}

	int topicsCommand(const std::vector<std::string>& args)
	{
		const char* const usage = "usage: tessaryn-host topics [--seconds S]\n";
		// What was wrong, then how it is used.
		auto refuse = [usage](const std::string& why) {
			std::cerr << "tessaryn-host: topics: " << why << "\n" << usage;
			return 2;
		};
		double seconds = 3;
		for (size_t i = 1; i < args.size(); ++i)
		{
			if (args[i] == "--help" || args[i] == "-h")
			{
				std::cout << usage
						  << "Lists the topics with their types and the TF frames that the stream panels offer,\n"
							 "after S seconds (default 3) of discovery.\n";
				return 0;
			}
			if (args[i] != "--seconds")
				return refuse((args[i].rfind("-", 0) == 0 ? "unknown option '" : "unexpected argument '") + args[i] + "'");
			if (i + 1 >= args.size())
				return refuse("--seconds needs a number of seconds");
			const std::string& text = args[++i];
			bool ok = false;
			try
			{
				size_t used = 0;
				seconds = std::stod(text, &used);
				// Qt timers count whole milliseconds in an int.
				ok = used == text.size() && seconds >= 0 && seconds < 1e6;
			}
			catch (const std::exception&)
			{
			}
			if (!ok)
				return refuse("--seconds needs a number of seconds from 0 to below 1000000, not '" + text + "'");
		}

		const std::unique_ptr<QApplication> qtApplication = makeGuiApplication();
		QApplication& app = *qtApplication;

		std::vector<std::unique_ptr<Panel>> panels;
		std::vector<Offer> offers;
		std::set<std::string> covered;
		for (const auto& offer : offersOf("", DataList()))
			if (auto panel = makePanel(offer, nullptr))
			{
				for (const auto& list : panel->lists)
					covered.insert(list.second);
				offers.push_back(offer);
				panels.push_back(std::move(panel));
			}
		// The other message types the streams read, each once, through a panel that lists it.
		for (size_t i = 0, kinds = panels.size(); i < kinds; ++i)
		{
			Properties config;
			panels[i]->algorithm->configuration(&config);
			std::vector<Properties> others;
			otherTypeConfigurations(config, config, covered, others);
			for (const auto& other : others)
				if (auto panel = makePanel(offers[i], &other))
					panels.push_back(std::move(panel));
		}
		// The panels build their controls in queued work: the first press, which starts the
		// graph and TF listeners behind the lists, follows once they are there.
		QTimer::singleShot(kPanelSettleMs, &app, [&panels] {
			for (const auto& panel : panels)
				for (const auto& list : panel->lists)
					press(panel->box(list.first));
		});
		// Discovery: the graph and the TF buffer fill meanwhile.
		QTimer::singleShot(kPanelSettleMs + static_cast<int>(seconds * 1000), &app, &QApplication::quit);
		// Ctrl-C ends the discovery early: what was found so far is listed.
		InterruptWatch interrupts;
		interrupts.watchFrom(&app, [&app] {
			std::cout << "interrupted: listing what was discovered so far\n" << std::flush;
			app.quit();
		});
		std::cout << "discovering topics and TF frames for " << seconds << " s (Ctrl-C ends it early)\n" << std::flush;
		app.exec();

		std::set<std::pair<std::string, std::string>> topics;
		std::vector<std::string> frames;
		for (auto& panel : panels)
			for (const auto& [name, type] : panel->lists)
			{
				QComboBox* box = panel->box(name);
				press(box);
				for (int i = 0; box && i < box->count(); ++i)
				{
					const std::string item = box->itemText(i).toStdString();
					if (!type.empty())
						topics.emplace(item, type);
					else if (std::find(frames.begin(), frames.end(), item) == frames.end())
						frames.push_back(item);
				}
			}
		std::cout << "topics (of the types the streams read):" << (topics.empty() ? " none" : "") << "\n";
		for (const auto& [topic, type] : topics)
			std::cout << "  " << topic << "\t" << type << "\n";
		std::cout << "TF frames:" << (frames.empty() ? " none" : "") << "\n";
		for (const auto& frame : frames)
			std::cout << "  " << frame << "\n";
		panels.clear();
		return 0;
	}
}
