/*
 * Shows one import row of the loader: its type, a summary of the messages it takes, and a preview.
 * It also offers a topic box or, for a TF row, source and destination frame boxes. The row keeps
 * its own copy of the specification. The boxes and the edit dialog change that copy, and every
 * change ends in updateUi, which rebuilds the labels from it and puts the boxes back on its values
 * with their signals blocked. The kind is set once in the constructor and never changes; the edit
 * dialog is opened with its data type locked.
 */
#include "bagimport/ROSBagItemWidget.h"

#include "bag/ROSBagConversionRegistry.h"
#include "bag/ROSBagReader.h"
#include "bag/ROSBagTfTransformer.h"
#include "bagimport/ROSBagItemEditDialog.h"
#include "bagimport/ROSBagTrackingSourceWidget.h"
#include "ui_ROSBagItemWidget.h"

#include <Tessaryn/Core/Log.h>
#include <Tessaryn/Gui/MessageBoxes.h>
#include <Tessaryn/Gui/QtHelpers.h>

#include <QListWidget>
#include <QTime>

namespace Tessaryn::ROS
{
	namespace
	{
		QString timeText(std::int64_t ns)
		{
			// Nanoseconds become whole milliseconds, rounded toward zero; negative values and
			// values of a day or more give an empty string. 83,456,000,000 ns is 83,456 ms, shown
			// as 01:23:456. Hours are not shown, so 1 h 2 min 3 s reads 02:03:000.
			const std::int64_t ms = ns / 1000000LL;
			if (ms < 0 || ms >= 24LL * 3600 * 1000)
				return QString();
			return QTime(0, 0).addMSecs(static_cast<int>(ms)).toString("mm:ss:zzz");
		}

		ROSBagTfSelection* tfSource(ROSBagImportSpecification& spec)
		{
			// Null unless the options are tracking options with a TF source; the pointer points
			// into spec and is valid only while spec is.
			auto* tracking = std::get_if<ROSBagImportSpecification::TrackingImportOptions>(&spec.options);
			return tracking ? std::get_if<ROSBagTfSelection>(&tracking->trackingSource) : nullptr;
		}
	} // namespace

	ROSBagItemWidget::ROSBagItemWidget(ROSBagImportSpecification spec, ROSBagReader* reader, QListWidget* parent,
	                                   std::unique_ptr<QImage> preview)
	    : QWidget(parent), m_ui(std::make_unique<Ui_ROSBagItemWidget>()), m_spec(std::move(spec)), m_reader(reader),
	      m_preview(std::move(preview))
	{
		m_ui->setupUi(this);
		std::unordered_set<std::string> imageTopics, trackingTopics;
		std::unordered_set<std::string> frames;
		if (m_reader)
		{
			const auto& registry = ROSBagConversionRegistry::instance();
			imageTopics = m_reader->topicsOfTypeAmong(registry.getSupportedROSTypesForKind(Data::ImageSet));
			trackingTopics = m_reader->topicsOfTypeAmong(registry.getSupportedROSTypesForKind(Data::TrackingSequenceKind));
			if (ROSBagTfTransformer* tf = m_reader->bagTfTransformerOrNull())
				frames = tf->frames();
		}
		const std::string topic = m_spec.selectedTopic;
		// Image takes precedence over tracking; /tf counts as tracking even without a /tf entry in
		// the tracking set.
		m_kind = imageTopics.count(topic) ? Image : (topic == "/tf" || trackingTopics.count(topic)) ? Tracking : Unsupported;
		// The topic box lists only topics of the row's kind; an unsupported row gets the tracking
		// topics.
		m_ui->comboBox_topic->addItems(toQStringList(m_kind == Image ? imageTopics : trackingTopics));
		// Both frame boxes list the frames of the bag's TF transformer, or nothing when there is
		// none.
		m_ui->comboBox_src->addItems(toQStringList(frames));
		m_ui->comboBox_dst->addItems(toQStringList(frames));

		connect(m_ui->pushButton_edit, &QPushButton::clicked, this, &ROSBagItemWidget::onEdit);
		connect(m_ui->comboBox_topic, &QComboBox::currentTextChanged, this, &ROSBagItemWidget::onTopicChanged);
		// A frame edit is written only into a TF source; for any other row the text is ignored.
		connect(m_ui->comboBox_src, &QComboBox::currentTextChanged, this,
		        [this](const QString& text)
		        {
			        if (auto* tf = tfSource(m_spec))
				        tf->lookupTransform.originFrameId = text.toStdString();
			        updateUi();
		        });
		connect(m_ui->comboBox_dst, &QComboBox::currentTextChanged, this,
		        [this](const QString& text)
		        {
			        if (auto* tf = tfSource(m_spec))
				        tf->lookupTransform.destFrameId = text.toStdString();
			        updateUi();
		        });
		// updateUi blocks each box's signals while setting it, so this first call fires none of
		// the handlers just connected.
		updateUi();
	}

	ROSBagItemWidget::~ROSBagItemWidget() = default;

	void ROSBagItemWidget::updateUi()
	{
		if (m_kind != Unsupported)
		{
			m_ui->label_type->setText(m_kind == Image ? "Image Set" : "Tracking Sequence");
			const std::string topic = m_spec.selectedTopic;
			// Index ranges are stored zero-based and shown one-based: a range 0 to 9 reads
			// "Selected: 1 to 10".
			if (const auto* range = m_spec.selection.indexRange())
				m_ui->label_numMsgs->setText(QString("Selected: %1 to %2").arg(range->first + 1).arg(range->second + 1));
			else if (const auto* range = m_spec.selection.timeRange())
				m_ui->label_numMsgs->setText("Selected: " + timeText(range->first) + " to " + timeText(range->second));
			else
			{
				QString text;
				// Without a range, a TF row counts its trigger updates for the current frames and
				// any other row uses its topic's message count; when neither is known the label is
				// emptied.
				const ROSBagTfSelection* tf = topic == "/tf" ? tfSource(m_spec) : nullptr;
				ROSBagTfTransformer* transformer = tf && m_reader ? m_reader->bagTfTransformerOrNull() : nullptr;
				if (transformer)
					// A TF row takes one sample per update of its trigger once the lookup is known.
					text = QString("Importing %1 messages")
					           .arg(transformer
					                    ->transformUpdateTimes(tf->lookupTransform.destFrameId, tf->lookupTransform.originFrameId,
					                                           tf->triggeringTransform.destFrameId, tf->triggeringTransform.originFrameId)
					                    .size());
				else if (m_reader)
				{
					const auto& table = m_reader->topicMetadata();
					if (const auto it = table.find(topic); it != table.end())
						text = QString("Importing %1 messages").arg(it->second.messageCount);
				}
				m_ui->label_numMsgs->setText(text);
			}
		}
		std::string src, dst;
		// The frame boxes on page 1 are shown only for a tracking row with a TF source; every
		// other row gets the topic box on page 0.
		const ROSBagTfSelection* tf = m_kind == Tracking ? tfSource(m_spec) : nullptr;
		if (tf)
		{
			src = tf->lookupTransform.originFrameId;
			dst = tf->lookupTransform.destFrameId;
		}
		m_ui->stackedWidget_editables->setCurrentIndex(tf ? 1 : 0);
		// Blocked signals keep these resets from calling onTopicChanged or the frame handlers
		// again.
		setComboIfNotEmpty(m_ui->comboBox_topic, m_spec.selectedTopic, true);
		setComboIfNotEmpty(m_ui->comboBox_src, src, true);
		setComboIfNotEmpty(m_ui->comboBox_dst, dst, true);
		// Any row without a usable image preview, including an image row whose frame could not be
		// read, shows the tracking-sequence icon.
		if (m_kind == Image && m_preview && !m_preview->isNull())
			m_ui->label_preview->setPixmap(QPixmap::fromImage(*m_preview));
		else
			m_ui->label_preview->setPixmap(QtHelpers::generateMultiSizeIcon("IconTrackingSequence.png").pixmap(64, 64));
	}

	void ROSBagItemWidget::onTopicChanged(const QString& text)
	{
		// An emptied box leaves the specification alone.
		if (text.isEmpty())
			return;
		const std::string previous = m_spec.selectedTopic;
		m_spec.selectedTopic = text.toStdString();
		// A pose row reads its source topic: it moves with the row's topic, and so does an
		// instrument named after the old topic (as the tracking-source widget names it).
		if (auto* tracking = std::get_if<ROSBagImportSpecification::TrackingImportOptions>(&m_spec.options))
			if (auto* source = std::get_if<std::string>(&tracking->trackingSource))
			{
				const std::string name = tracking->trackingInstrumentName;
				// The instrument name follows the new topic only when it is empty or equals the
				// old topic or the old source; any other name stays.
				if (name.empty() || name == previous || name == *source)
					tracking->trackingInstrumentName = m_spec.selectedTopic.value();
				*source = m_spec.selectedTopic;
			}
		// Message numbers do not carry over to another topic.
		if (m_spec.selection.indexRange())
			m_spec.selection = ROSBagSelection();
		updateUi();
	}

	void ROSBagItemWidget::onEdit()
	{
		try
		{
			// The dialog works on a copy; the row changes only when the dialog is accepted and
			// yields a valid specification.
			ROSBagItemEditDialog dialog(m_spec, m_reader, true, this);
			if (dialog.exec() == QDialog::Accepted)
				if (auto spec = dialog.importSpecification())
					m_spec = *spec;
		}
		catch (const std::exception& e)
		{
			Log::log(Log::Error, "ROSBagItemWidget", std::string("Could not edit the topic: ") + e.what());
			QtHelpers::warning(this, tr("Edit topic"), tr("Could not read the topic from the ROSBag file"));
		}
		// Runs after every outcome, so the labels and boxes match whatever specification the row
		// now holds.
		updateUi();
	}
} // namespace Tessaryn::ROS
