/*
 * Lets the user pick one topic of an open bag and how to import it, and builds a
 * ROSBagImportSpecification from that choice. The constructor sorts the reader's topics into image
 * and tracking sets by the types the conversion registry supports. It then fills the boxes,
 * applies an incoming specification and sets the selection widget's message range. Only after that
 * does it connect signals, so the setup triggers none of this dialog's slots. Later changes of
 * type, topic or tracking source go through updateUi, which recomputes the range and the OK
 * button's state; importSpecification reads the widgets back.
 */
#include "bagimport/ROSBagItemEditDialog.h"

#include "bag/ROSBagConversionRegistry.h"
#include "bag/ROSBagReader.h"
#include "bag/ROSBagTfTransformer.h"
#include "bagimport/ROSBagSelectionWidget.h"
#include "bagimport/ROSBagTrackingSourceWidget.h"
#include "ui_ROSBagItemEditDialog.h"

#include <Tessaryn/Core/Log.h>

#include <QPushButton>
#include <QSignalBlocker>

namespace Tessaryn::ROS
{
	void setComboIfNotEmpty(QComboBox* box, const std::string& text, bool blockSignals)
	{
		if (!box || text.empty())
			return;
		// With blockSignals false this call and the reset below change nothing, so
		// currentTextChanged handlers run for the new index.
		box->blockSignals(blockSignals);
		// Only an exact, case-sensitive match is chosen; a text the box does not list leaves the
		// index where it was.
		const int i = box->findText(QString::fromStdString(text), Qt::MatchExactly | Qt::MatchCaseSensitive);
		if (i >= 0)
			box->setCurrentIndex(i);
		box->blockSignals(false);
	}

	ROSBagItemEditDialog::ROSBagItemEditDialog(const ROSBagImportSpecification& spec, ROSBagReader* reader, bool lockDataType,
	                                           QWidget* parent)
	    : QDialog(parent), m_lockDataType(lockDataType), m_reader(reader), m_ui(std::make_unique<Ui_ROSBagItemEditDialog>())
	{
		m_ui->setupUi(this);
		connect(m_ui->buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
		connect(m_ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
		// Without a reader the bare form stays: no types, no topics, no signal handlers beyond the
		// buttons.
		if (!m_reader)
			return;
		const auto& registry = ROSBagConversionRegistry::instance();
		m_trackingTopics = m_reader->topicsOfTypeAmong(registry.getSupportedROSTypesForKind(Data::TrackingSequenceKind));
		m_imageTopics = m_reader->topicsOfTypeAmong(registry.getSupportedROSTypesForKind(Data::ImageSet));
		m_ui->widget_imageTrackingSource->setReader(m_reader);
		m_ui->widget_trackingTrackingSource->setReader(m_reader);
		m_ui->selectionWidget->setReader(m_reader);

		populateComboBoxes();
		// The topic goes in before the index range is set: the range counts that topic's
		// messages, not those of whichever topic the boxes listed first.
		applyImportSpecification(spec);
		updateSelectionMaximum();
		m_ui->selectionWidget->setSelection(spec.selection);

		connect(m_ui->comboBox_dataType, &QComboBox::currentTextChanged, this, &ROSBagItemEditDialog::onDataTypeChanged);
		connect(m_ui->groupBox_imageAddTracking, &QGroupBox::toggled, this, &ROSBagItemEditDialog::validate);
		connect(m_ui->selectionWidget, &ROSBagSelectionWidget::selectionChanged, this, &ROSBagItemEditDialog::validate);
		connect(m_ui->comboBox_imageTopic, &QComboBox::currentTextChanged, this, &ROSBagItemEditDialog::updateUi);
		connect(m_ui->widget_imageTrackingSource, &ROSBagTrackingSourceWidget::valueChanged, this, &ROSBagItemEditDialog::updateUi);
		connect(m_ui->widget_trackingTrackingSource, &ROSBagTrackingSourceWidget::valueChanged, this, &ROSBagItemEditDialog::updateUi);

		// The page and validity for the type shown, without touching the range set above.
		const DataType type = currentDataType();
		// Keeps a disable made by applyImportSpecification, for an unknown topic or a bag with
		// nothing to import, and adds one when no type is shown.
		m_ui->stackedWidget_dataTypes->setEnabled(m_ui->stackedWidget_dataTypes->isEnabled() && type != Unknown);
		// Page 0 holds the image options, page 1 the tracking options.
		m_ui->stackedWidget_dataTypes->setCurrentIndex(type == Tracking ? 1 : 0);
		validate();
	}

	ROSBagItemEditDialog::~ROSBagItemEditDialog() = default;

	ROSBagItemEditDialog::DataType ROSBagItemEditDialog::currentDataType() const
	{
		const QString t = m_ui->comboBox_dataType->currentText();
		// The type is read from the box text, so it must match the strings populateComboBoxes
		// adds.
		return t == "Image" ? Image : t == "Tracking" ? Tracking : Unknown;
	}

	std::string ROSBagItemEditDialog::currentTopic() const
	{
		switch (currentDataType())
		{
		case Image:
			return m_ui->comboBox_imageTopic->currentText().toStdString();
		case Tracking:
			// A tracking row's topic is the tracking widget's string source, or /tf when that
			// source is a TF selection; with no valid value it falls back to the image topic box.
			if (auto value = m_ui->widget_trackingTrackingSource->currentValue())
			{
				if (const auto* topic = std::get_if<std::string>(&value->trackingSource))
					return *topic;
				return "/tf";
			}
			return m_ui->comboBox_imageTopic->currentText().toStdString();
		default:
			Log::log(Log::Error, "", "Unsupported data type UNKNOWN");
			return {};
		}
	}

	void ROSBagItemEditDialog::populateComboBoxes()
	{
		// Signals stay blocked while items are added, so the first item becoming current emits
		// nothing.
		const QSignalBlocker blocker(m_ui->comboBox_dataType);
		if (!m_imageTopics.empty())
			m_ui->comboBox_dataType->addItem("Image");
		// Tracking is offered when the bag has TF data, even with no tracking-typed topic.
		if (m_reader->hasTfData() || !m_trackingTopics.empty())
			m_ui->comboBox_dataType->addItem("Tracking");
		const QSignalBlocker topicBlocker(m_ui->comboBox_imageTopic);
		m_ui->comboBox_imageTopic->addItems(toQStringList(m_imageTopics));
	}

	void ROSBagItemEditDialog::applyImportSpecification(const ROSBagImportSpecification& spec)
	{
		// Locking only disables the type box; a matching specification still selects its type
		// below.
		m_ui->comboBox_dataType->setEnabled(!m_lockDataType);
		const std::string topic = spec.selectedTopic;
		// A new row has no topic: the boxes keep their first entries, and the pages are disabled
		// only when the bag offers nothing to import.
		if (topic.empty())
		{
			if (m_imageTopics.empty() && m_trackingTopics.empty() && !m_reader->hasTfData())
				m_ui->stackedWidget_dataTypes->setEnabled(false);
			return;
		}
		DataType type;
		// Image topics take precedence over tracking ones, and /tf counts as tracking even if the
		// tracking set lacks it. Any other topic disables the pages and leaves the boxes as they
		// are.
		if (m_imageTopics.count(topic))
			type = Image;
		else if (topic == "/tf" || m_trackingTopics.count(topic))
			type = Tracking;
		else
		{
			m_ui->stackedWidget_dataTypes->setEnabled(false);
			return;
		}
		// Passing false lets the box's signals through, but from the constructor none are
		// connected yet.
		setComboIfNotEmpty(m_ui->comboBox_dataType, type == Image ? "Image" : "Tracking", false);
		m_ui->stackedWidget_dataTypes->setEnabled(true);
		m_ui->stackedWidget_dataTypes->setCurrentIndex(type == Image ? 0 : 1);
		// Applied for tracking topics too, where it only changes something if the image topic box
		// lists that topic.
		setComboIfNotEmpty(m_ui->comboBox_imageTopic, topic, false);
		if (const auto* image = std::get_if<ROSBagImportSpecification::ImageImportOptions>(&spec.options))
		{
			// The add-tracking group is checked exactly when the image options carry a tracking
			// source.
			m_ui->groupBox_imageAddTracking->setChecked(image->imageTrackingSource.has_value());
			if (image->imageTrackingSource)
				m_ui->widget_imageTrackingSource->setValue(*image->imageTrackingSource);
		}
		else if (const auto* tracking = std::get_if<ROSBagImportSpecification::TrackingImportOptions>(&spec.options))
			m_ui->widget_trackingTrackingSource->setValue(*tracking);
	}

	void ROSBagItemEditDialog::onDataTypeChanged(const QString& text)
	{
		// An empty argument falls back to the box's current text.
		const QString t = text.isEmpty() ? m_ui->comboBox_dataType->currentText() : text;
		// Any text other than Image or Tracking disables the pages and shows page 0.
		m_ui->stackedWidget_dataTypes->setEnabled(t == "Image" || t == "Tracking");
		m_ui->stackedWidget_dataTypes->setCurrentIndex(t == "Tracking" ? 1 : 0);
		updateUi();
	}

	void ROSBagItemEditDialog::updateUi()
	{
		updateSelectionMaximum();
		validate();
	}

	void ROSBagItemEditDialog::updateSelectionMaximum()
	{
		if (!m_reader)
			return;
		const DataType type = currentDataType();
		if (type == Unknown)
			return;
		const std::string topic = currentTopic();
		if (type == Tracking)
		{
			const auto value = m_ui->widget_trackingTrackingSource->currentValue();
			if (!value)
				return;
			// For /tf the range is built from TF updates rather than the topic table; without a TF
			// transformer the range stays as it was.
			if (topic == "/tf")
			{
				const auto* tf = std::get_if<ROSBagTfSelection>(&value->trackingSource);
				if (!tf)
				{
					Log::log(Log::Error, "ROSBagItemEditDialog", "Invalid tracking source for TF");
					return;
				}
				// The samples the import takes for these options, so that message numbers
				// chosen here select the same updates there.
				if (ROSBagTfTransformer* transformer = m_reader->bagTfTransformerOrNull())
					m_ui->selectionWidget->setRange(
					    transformer->transformUpdateTimes(tf->lookupTransform.destFrameId, tf->lookupTransform.originFrameId,
					                                      tf->triggeringTransform.destFrameId, tf->triggeringTransform.originFrameId));
				return;
			}
		}
		// Image topics and non-TF tracking topics use their topic's message times; a topic missing
		// from the table leaves the range unchanged.
		const auto& table = m_reader->topicMetadata();
		const auto it = table.find(topic);
		if (it != table.end())
			m_ui->selectionWidget->setRange(it->second.times);
	}

	bool ROSBagItemEditDialog::validate()
	{
		bool valid = false;
		switch (currentDataType())
		{
		case Image:
			// An image import needs a topic, plus a valid tracking source only when the
			// add-tracking group is checked.
			valid = !m_ui->comboBox_imageTopic->currentText().isEmpty() &&
			        (!m_ui->groupBox_imageAddTracking->isChecked() || m_ui->widget_imageTrackingSource->validate());
			break;
		case Tracking:
			valid = m_ui->widget_trackingTrackingSource->validate();
			break;
		default:
			break;
		}
		// Every type also needs a valid selection; an Unknown type is never valid, so OK stays
		// disabled.
		valid = valid && m_ui->selectionWidget->isValid();
		// A button box without an OK button only skips the enable step.
		if (QPushButton* ok = m_ui->buttonBox->button(QDialogButtonBox::Ok))
			ok->setEnabled(valid);
		return valid;
	}

	std::optional<ROSBagImportSpecification> ROSBagItemEditDialog::importSpecification()
	{
		// validate also refreshes the OK button; any invalid input yields no specification.
		if (!m_reader || !validate())
			return std::nullopt;
		// The selection starts empty and is replaced from the selection widget once the options
		// are set.
		ROSBagImportSpecification spec(currentTopic(), ROSBagSelection());
		switch (currentDataType())
		{
		case Tracking:
		{
			auto value = m_ui->widget_trackingTrackingSource->currentValue();
			if (!value)
			{
				Log::log(Log::Error, "ROSBagItemEditDialog", "Invalid tracking options");
				return std::nullopt;
			}
			spec.options = *value;
			break;
		}
		case Image:
		{
			ROSBagImportSpecification::ImageImportOptions options;
			// An unchecked group, or a checked one whose widget gives no value, yields image
			// options without a tracking source.
			if (m_ui->groupBox_imageAddTracking->isChecked())
				if (auto value = m_ui->widget_imageTrackingSource->currentValue())
					options.imageTrackingSource = *value;
			spec.options = options;
			break;
		}
		default:
			Log::log(Log::Error, "ROSBagItemEditDialog", "Unknown data type");
			return std::nullopt;
		}
		spec.selection = m_ui->selectionWidget->selection();
		return spec;
	}
} // namespace Tessaryn::ROS
