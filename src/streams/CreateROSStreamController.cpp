/*
 * Builds the panel for `CreateROSStreamAlgorithm`. `ROSStreamSubpropertiesWidget` turns one stream
 * kind's properties into labeled controls, choosing TF-frame and topic pickers by the "rosList"
 * attribute. The controller rebuilds that widget whenever the kind changes. On compute it writes
 * the panel's values into the "Stream Properties" entry, then configures and computes the
 * algorithm. The created stream goes to the application's data model, or into the controller's own
 * list when there is no application.
 */
#include "streams/CreateROSStreamController.h"

#include "streams/CreateROSStreamAlgorithm.h"
#include "streams/ROSParamControls.h"

#include <Tessaryn/Config/Properties.h>
#include <Tessaryn/Core/Log.h>
#include <Tessaryn/Gui/ApplicationController.h>
#include <Tessaryn/Gui/ParamControl.h>
#include <Tessaryn/Streams/Stream.h>

#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>

namespace Tessaryn::ROS
{
	// The parent is ignored; the top widget belongs to `m_ownedTop` until `widget()` hands it
	// over.
	ROSStreamSubpropertiesWidget::ROSStreamSubpropertiesWidget(QWidget*)
	{
		m_ownedTop = std::make_unique<QWidget>();
		m_ownedTop->setObjectName("ROSStreamSubpropertiesWidget");
		m_top = m_ownedTop.get();
		// Parented to the top widget, so the layout goes with it.
		m_layout = new QVBoxLayout(m_top);
		m_layout->setContentsMargins(0, 0, 0, 0);
	}

	ROSStreamSubpropertiesWidget::~ROSStreamSubpropertiesWidget()
	{
		// Every control goes, shown or not; a row inside the top widget stays with it.
		for (auto& [name, control] : m_controls)
			delete control;
		m_controls.clear();
		m_ownedTop.reset();
	}

	void ROSStreamSubpropertiesWidget::configure(const Properties* properties)
	{
		if (!properties)
			return;
		// Sorted so that controls are created in name order, whatever order the properties list
		// them in.
		std::vector<std::string> names = properties->paramNames();
		std::sort(names.begin(), names.end());
		for (const auto& name : names)
		{
			const std::string value = properties->paramText(name).value_or("");
			const int type = properties->paramType(name);
			const Attributes attributes = properties->paramAttributes(name);
			// A control that already exists is updated in place, keeping its widget, instead of
			// being rebuilt.
			auto existing = m_controls.find(name);
			if (existing != m_controls.end())
			{
				existing->second->updateValue(value, attributes);
				if (auto* labeled = dynamic_cast<LabeledParamControl*>(existing->second))
					labeled->setLabel(getLabelText(name, attributes));
			}
			else
			{
				ParamControl* control = nullptr;
				const auto rosList = PropertiesDetail::findAttribute(attributes, "rosList");
				// Enum with rosList "tfFrame" gives a TF picker and "topic" gives a topic picker.
				// Any other enum gives a plain enum control, and every other type a string
				// control.
				if (type == PropertiesDetail::Enum && rosList && *rosList == "tfFrame")
					control = new ROSTfParamControl(name, nullptr);
				else if (type == PropertiesDetail::Enum && rosList && *rosList == "topic")
					control = new ROSTopicParamControl(name, nullptr);
				else if (type == PropertiesDetail::Enum)
					control = new EnumParamControl(name, false, nullptr);
				else
					control = new StringParamControl(name, nullptr, PropertiesDetail::String);
				control->updateValue(value, attributes);
				m_controls[name] = new LabeledParamControl(name, control, getLabelText(name, attributes));
			}
			// Runs after each name, so properties with no names leave the layout as it was.
			updateLayout();
		}
	}

	void ROSStreamSubpropertiesWidget::configuration(Properties* properties) const
	{
		if (!properties)
			return;
		for (const auto& [name, control] : m_controls)
			control->retrieveValue(properties);
	}

	// Hands ownership over once; later calls return null, while `m_top` still points at the widget
	// for `updateLayout`.
	std::unique_ptr<QWidget> ROSStreamSubpropertiesWidget::widget() { return std::move(m_ownedTop); }

	QWidget* ROSStreamSubpropertiesWidget::control(const std::string& name) const
	{
		auto it = m_controls.find(name);
		return it == m_controls.end() ? nullptr : it->second->widget();
	}

	ParamControl* ROSStreamSubpropertiesWidget::paramControl(const std::string& name) const
	{
		auto it = m_controls.find(name);
		return it == m_controls.end() ? nullptr : it->second;
	}

	// A replaced row is taken out of the layout, but the new row appears only when `updateLayout`
	// next runs.
	void ROSStreamSubpropertiesWidget::setCustomControl(const std::string& name, ParamControl* control)
	{
		if (!control)
			return;
		auto* labeled = new LabeledParamControl(name, control, getLabelText(name, control->attributes()));
		auto it = m_controls.find(name);
		if (it != m_controls.end())
		{
			if (m_layout)
				m_layout->removeWidget(it->second->widget());
			delete it->second;
			it->second = labeled;
		}
		else
			m_controls[name] = labeled;
	}

	QString ROSStreamSubpropertiesWidget::getLabelText(const std::string& name, const Attributes& attributes)
	{
		// Without a "label" attribute the name itself is shown, e.g. "topic".
		const std::string text = PropertiesDetail::findAttribute(attributes, "label").value_or(name);
		return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
	}

	void ROSStreamSubpropertiesWidget::updateLayout()
	{
		if (!m_layout || !m_top)
			return;
		// Deleting a layout item leaves its widget alive; the visible rows are added back below.
		while (QLayoutItem* item = m_layout->takeAt(0))
			delete item;
		// Labels share one width, so that the controls line up.
		int labelWidth = 0;
		std::vector<QLabel*> labels;
		for (const auto& [name, control] : m_controls)
		{
			QWidget* row = control->widget();
			if (!row || isHidden(control->attributes()))
				continue;
			m_layout->addWidget(row);
			if (auto* labeled = dynamic_cast<LabeledParamControl*>(control); labeled && labeled->label())
			{
				labels.push_back(labeled->label());
				// With labels 40 and 65 px wide, both get a minimum width of 65.
				labelWidth = std::max(labelWidth, labeled->label()->sizeHint().width());
			}
		}
		for (QLabel* label : labels)
			label->setMinimumWidth(labelWidth);
	}

	// ---------------------------------------------------------------------------------------

	CreateROSStreamController::CreateROSStreamController(CreateROSStreamAlgorithm* algorithm)
		: DefaultAlgorithmController(algorithm, "", true, false), m_algorithm(algorithm)
	{
		setObjectName("CreateROSStreamController");
	}

	CreateROSStreamController::~CreateROSStreamController() { m_streamProperties.reset(); }

	void CreateROSStreamController::init()
	{
		DefaultAlgorithmController::init();
		if (!m_algorithm)
			return;
		// The algorithm connected its own reaction first, so its stream properties are those of
		// the new kind when this runs. Cut when the panel goes (it is the receiver).
		m_algorithm->p_streamType.valueChanged.connect(this, [this] { rebuildStreamProperties(); });
		rebuildStreamProperties();
	}

	void CreateROSStreamController::rebuildStreamProperties()
	{
		Properties all;
		// The algorithm's whole configuration is taken before the panel is replaced, then fed back
		// through `updateProperties`.
		m_algorithm->configuration(&all);
		const Properties streamProperties = m_algorithm->streamProperties();
		// Each rebuild makes a new widget; assigning it destroys the previous one, whose top
		// widget was already released.
		m_streamProperties = std::make_unique<ROSStreamSubpropertiesWidget>();
		m_streamProperties->configure(&streamProperties);
		// `release` leaves the top widget to `setCustomWidget`; this object keeps only its
		// controls.
		setCustomWidget(CreateROSStreamAlgorithm::StreamPropertiesName, m_streamProperties->widget().release());
		updateProperties(all);
	}

	void CreateROSStreamController::onCompute()
	{
		if (!m_algorithm)
			return;
		// An empty kind only warns; `computed` is not emitted.
		if (m_algorithm->p_streamType.value().empty())
		{
			Log::log(Log::Warning, "", "Select a valid ros type.");
			return;
		}
		Properties p = currentProperties();
		p.setName("");
		// Filled from the panel's controls, so `configure` replaces the algorithm's stream
		// properties with what the panel shows.
		Properties* sub = p.subProperties(CreateROSStreamAlgorithm::StreamPropertiesName, true);
		if (m_streamProperties)
			m_streamProperties->configuration(sub);
		// Must precede `compute`, which builds the stream from the properties set here.
		m_algorithm->configure(&p);
		m_algorithm->compute();
		OwningDataList output = m_algorithm->takeOutput();
		std::unique_ptr<Stream> stream = output.extractFirst<Stream>();
		if (!stream)
		{
			Log::log(Log::Error, "CreateROSStreamController", "Could not create a ROS Topic Stream");
			// `compute` sets Error first and Success only at its end, so this reports the failure.
			emit computed(m_algorithm->status());
			return;
		}
		if (ApplicationController* app = ApplicationController::instance())
			app->dataModel().add(std::move(stream), "", nullptr);
		else
			m_created.add(std::move(stream));
		emit computed(m_algorithm->status());
	}
}
