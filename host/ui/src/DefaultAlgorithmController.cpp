/*
 * A generic algorithm panel made of a bold title, a property editor and a Compute button. `init`
 * fills the title and the editor from the algorithm's configuration. Each edit sends the algorithm
 * only the edited entry, then may compute. Compute configures the algorithm with the whole panel,
 * runs it and sends successful output to the application's data model; without an application
 * controller it keeps the output for `takeOutput`. `computed` reports the status.
 */
#include <Tessaryn/Algorithms/Algorithm.h>
#include <Tessaryn/Core/Log.h>
#include <Tessaryn/Gui/ApplicationController.h>
#include <Tessaryn/Gui/DefaultAlgorithmController.h>
#include <Tessaryn/Gui/PropertiesWidget.h>

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace Tessaryn
{
	DefaultAlgorithmController::DefaultAlgorithmController(Algorithm* algorithm, const std::string& title, bool showComputeButton,
		bool computeOnChange)
		: QWidget(nullptr)
		, AlgorithmController(algorithm)
		, m_title(title)
		, m_showComputeButton(showComputeButton)
		, m_computeOnChange(computeOnChange)
	{
		setObjectName("DefaultAlgorithmController");
		auto* layout = new QVBoxLayout(this);
		m_titleLabel = new QLabel(this);
		m_titleLabel->setObjectName("title");
		QFont font = m_titleLabel->font();
		font.setBold(true);
		m_titleLabel->setFont(font);
		layout->addWidget(m_titleLabel);
		// The parameter panel exists before `init`, so subclasses may install editors early.
		m_properties = new PropertiesWidget(nullptr, this);
		m_properties->setObjectName("properties");
		layout->addWidget(m_properties);
		m_computeButton = new QPushButton(tr("Compute"), this);
		m_computeButton->setObjectName("computeButton");
		layout->addWidget(m_computeButton);
		layout->addStretch(1);
		connect(m_computeButton, &QPushButton::clicked, this, [this] { onCompute(); });
		connect(m_properties, &PropertiesWidget::valueChanged, this, &DefaultAlgorithmController::onPanelValueChanged);
		// Title and button stay hidden until `init` decides.
		m_titleLabel->setVisible(false);
		m_computeButton->setVisible(false);
	}

	DefaultAlgorithmController::~DefaultAlgorithmController() = default;

	// Runs once; later calls do nothing. With an empty title the factory name is used, and with
	// neither the label stays hidden. Without an algorithm the editor stays empty.
	void DefaultAlgorithmController::init()
	{
		if (m_initialized)
			return;
		m_initialized = true;
		QString title = QString::fromStdString(m_title);
		if (title.isEmpty() && algorithm())
			title = QString::fromStdString(algorithm()->factoryInfo().name);
		m_titleLabel->setText(title);
		m_titleLabel->setVisible(!title.isEmpty());
		m_computeButton->setVisible(m_showComputeButton);
		if (algorithm())
		{
			Properties p;
			algorithm()->configuration(&p);
			m_properties->setProperties(&p);
		}
	}

	void DefaultAlgorithmController::setCustomWidget(const std::string& name, QWidget* widget) { m_properties->setCustomWidget(name, widget); }

	void DefaultAlgorithmController::setParamControl(const std::string& name, ParamControl* control)
	{
		m_properties->setParamControl(name, control);
	}

	void DefaultAlgorithmController::updateProperties(const Properties& properties) { m_properties->setProperties(&properties); }

	Properties DefaultAlgorithmController::currentProperties() const { return m_properties->properties(); }

	void DefaultAlgorithmController::setComputeEnabled(bool enabled) { m_computeButton->setEnabled(enabled); }

	// Hands over the output gathered while no application controller existed.
	OwningDataList DefaultAlgorithmController::takeOutput() { return std::move(m_output); }

	// Example: editing "gain" sends only "gain", with its text and type. Editing "filter/size"
	// sends a copy of the whole sub-properties "filter". A name the panel lacks still reaches
	// `configure` with an empty change. The hook and the optional compute run even without an
	// algorithm.
	void DefaultAlgorithmController::onPanelValueChanged(const QString& name)
	{
		const std::string edited = name.toStdString();
		if (algorithm())
		{
			// Only the edited entry: the rest of the panel may show values that the algorithm
			// has changed since (e.g. sub-properties shown by a custom widget).
			const Properties all = m_properties->properties();
			Properties change(all.name());
			const auto slash = edited.find('/');
			if (slash == std::string::npos)
			{
				if (auto text = all.paramText(edited))
					change.setParamText(edited, *text, all.paramType(edited));
			}
			else if (const Properties* sub = all.subProperties(edited.substr(0, slash)))
				change.addSubProperties(std::make_unique<Properties>(*sub));
			algorithm()->configure(&change);
		}
		onParameterChanged(edited);
		if (m_computeOnChange)
			onCompute();
	}

	// Hook for subclasses; the default does nothing.
	void DefaultAlgorithmController::onParameterChanged(const std::string&) {}

	// The whole panel configures the algorithm before it runs. On failure the output is left in
	// the algorithm and only a warning is logged. `computed` is emitted whenever there is an
	// algorithm.
	void DefaultAlgorithmController::onCompute()
	{
		Algorithm* a = algorithm();
		if (!a)
			return;
		Properties p = m_properties->properties();
		a->configure(&p);
		a->compute();
		const int status = a->status();
		if (status != Algorithm::Success)
			Log::log(Log::Warning, "DefaultAlgorithmController",
				"Algorithm " + (a->factoryInfo().name.empty() ? std::string("(unnamed)") : a->factoryInfo().name) + " failed with status " +
					std::to_string(status));
		else if (ApplicationController* app = ApplicationController::instance())
			app->dataModel().add(a->takeOutput());
		else
			m_output.add(a->takeOutput());
		emit computed(status);
	}
}
