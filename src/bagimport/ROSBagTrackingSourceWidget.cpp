/*
 * Fills the tracking-source boxes from a bag reader with three lists: pose topics of types
 * registered for tracking sequences, the sorted TF frames, and the non-static TF edges found along
 * each frame's ancestor path. The source box picks the stacked page, tf or topic. The instrument
 * name follows the chosen frame or topic until it holds some other text. currentValue turns the
 * boxes back into import options by parsing the trigger text, while setValue can only pick texts
 * the boxes already hold, so it needs setReader first.
 */
#include "bagimport/ROSBagTrackingSourceWidget.h"

#include "bag/ROSBagConversionRegistry.h"
#include "bag/ROSBagReader.h"
#include "bag/ROSBagTfTransformer.h"
#include "ui_ROSBagTrackingSourceWidget.h"

#include <Tessaryn/Core/Log.h>

#include <QSignalBlocker>

#include <algorithm>

namespace Tessaryn::ROS
{
	namespace
	{
		/// The tooltip layout of the TF labels: lines joined by a break and 52 blanks, closed
		/// by a break and 48 blanks.
		QString tooltip(const QStringList& lines)
		{
			return lines.join("\n" + QString(52, ' ')) + "\n" + QString(48, ' ');
		}

		QStringList sortedWithCase(const std::vector<std::string>& items)
		{
			// std::string comparison is byte-wise, so upper case sorts before lower case: "B"
			// comes before "a".
			std::vector<std::string> sorted = items;
			std::sort(sorted.begin(), sorted.end());
			QStringList list;
			for (const auto& s : sorted)
				list << QString::fromStdString(s);
			return list;
		}

		void setCurrentText(QComboBox* box, const QString& text)
		{
			const int i = box->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
			// A text the box does not hold leaves the current item unchanged and sends no signal.
			if (i >= 0)
				box->setCurrentIndex(i);
		}
	} // namespace

	std::string frameTransformToString(const FrameTransform& transform)
	{
		return transform.originFrameId.value() + " -> " + transform.destFrameId.value() + (transform.isStatic ? " (static)" : "");
	}

	QStringList toQStringList(const std::unordered_set<std::string>& set)
	{
		QStringList list;
		// The set is unordered, so the topic box lists topics in no fixed order, unlike the sorted
		// frame boxes.
		for (const auto& s : set)
			list << QString::fromStdString(s);
		return list;
	}

	ROSBagTrackingSourceWidget::ROSBagTrackingSourceWidget(QWidget* parent)
	    : QWidget(parent), m_ui(std::make_unique<Ui_ROSBagTrackingSourceWidget>())
	{
		m_ui->setupUi(this);
		m_ui->label_triggerTransform->setToolTip(tooltip(
		    {tr("A tracking sample will be generated each time the transform"), tr("between these two frames is published on tf")}));
		m_ui->label_worldFrame->setToolTip(
		    tooltip({tr("tf destination frame of the transform. Will be mapped to the"),
		             tr("coordinate system of the TrackingSequence. A registration matrix can"),
		             tr("be set on the TrackingSequence to move the reference frame from the"), tr("World coordinate system")}));
		m_ui->label_instrFrame->setToolTip(
		    tooltip({tr("tf source frame of the transform. Will be mapped to the tracked"), tr("instrument of the TrackingSequence")}));

		connect(m_ui->comboBox_trackingTopic, &QComboBox::currentTextChanged, this,
		        [this](const QString& text)
		        {
			        onTopicChanged(text);
			        emit valueChanged();
		        });
		// Together with the lambda above, each topic change emits valueChanged twice.
		connect(m_ui->comboBox_trackingTopic, &QComboBox::currentTextChanged, this, &ROSBagTrackingSourceWidget::valueChanged);
		// An instrument frame change emits valueChanged only through the name edit, and only when
		// it rewrites the name's text.
		connect(m_ui->comboBox_instrFrame, &QComboBox::currentTextChanged, this, &ROSBagTrackingSourceWidget::onInstrumentFrameChanged);
		connect(m_ui->lineEdit_trackingInstrument, &QLineEdit::textChanged, this, &ROSBagTrackingSourceWidget::valueChanged);
		connect(m_ui->comboBox_trackingSource, &QComboBox::currentTextChanged, this, &ROSBagTrackingSourceWidget::onTrackingSourceChanged);
		// The other TF boxes change the value as well.
		connect(m_ui->comboBox_worldFrame, &QComboBox::currentTextChanged, this, &ROSBagTrackingSourceWidget::valueChanged);
		connect(m_ui->comboBox_triggerTransform, &QComboBox::currentTextChanged, this, &ROSBagTrackingSourceWidget::valueChanged);
	}

	ROSBagTrackingSourceWidget::~ROSBagTrackingSourceWidget() = default;

	void ROSBagTrackingSourceWidget::setReader(ROSBagReader* reader)
	{
		m_reader = reader;
		if (!reader)
			return;
		m_poseTopics =
		    reader->topicsOfTypeAmong(ROSBagConversionRegistry::instance().getSupportedROSTypesForKind(Data::TrackingSequenceKind));
		ROSBagTfTransformer* tf = reader->bagTfTransformerOrNull();
		// Without a TF transformer, both the frame list and the edge list come out empty.
		m_frames = tf ? tf->frames() : std::unordered_set<std::string>();
		// The TF view lists no edges of its own: each frame's parent link is a hop of the
		// tree, and a hop that has dynamic updates is a non-static edge.
		m_edges.clear();
		if (tf)
			for (const auto& frame : m_frames)
			{
				// Each neighbouring pair of the path is one candidate edge, and pairs shared by
				// several frames are kept once by the set. Every edge is stored with the static
				// flag false, so the trigger box never shows " (static)", which keeps
				// currentValue's split at two parts.
				const auto path = tf->frameAncestor(frame, std::string());
				for (size_t i = 0; i + 1 < path.size(); ++i)
					if (!tf->transformFrameChain(path[i], path[i + 1], true).empty())
						m_edges.insert(FrameTransform(path[i], path[i + 1], false));
			}

		// Replace rather than append: a stale list from another bag would offer topics and
		// frames this bag does not have.
		const QSignalBlocker b1(m_ui->comboBox_trackingTopic), b2(m_ui->comboBox_worldFrame), b3(m_ui->comboBox_instrFrame),
		    b4(m_ui->comboBox_triggerTransform);
		// The four boxes stay blocked until the end of this method, so clearing and refilling them
		// runs none of the name or value handlers.
		m_ui->comboBox_trackingTopic->clear();
		m_ui->comboBox_worldFrame->clear();
		m_ui->comboBox_instrFrame->clear();
		m_ui->comboBox_triggerTransform->clear();
		m_ui->comboBox_trackingTopic->addItems(toQStringList(m_poseTopics));
		const QStringList frames = sortedWithCase(std::vector<std::string>(m_frames.begin(), m_frames.end()));
		m_ui->comboBox_worldFrame->addItems(frames);
		m_ui->comboBox_instrFrame->addItems(frames);
		std::vector<std::string> edgeTexts;
		for (const auto& e : m_edges)
			edgeTexts.push_back(frameTransformToString(e));
		m_ui->comboBox_triggerTransform->addItems(sortedWithCase(edgeTexts));
		// The instrument frame defaults to the second sorted frame so that it differs from the
		// world frame: frames base, map and tool give world base and instrument map.
		if (frames.size() >= 2)
			m_ui->comboBox_instrFrame->setCurrentIndex(1);

		if (reader->hasTfData())
		{
			setCurrentText(m_ui->comboBox_trackingSource, "tf");
			// Called directly because the unblocked source box sends no signal when it already
			// shows this text, yet the page and name still need setting.
			onTrackingSourceChanged(m_ui->comboBox_trackingSource->currentText());
		}
		else
		{
			setCurrentText(m_ui->comboBox_trackingSource, "Topic");
			onTrackingSourceChanged("Topic");
		}
	}

	void ROSBagTrackingSourceWidget::onTrackingSourceChanged(const QString& text)
	{
		const bool topic = text == "Topic";
		m_ui->stackedWidget_trackingSource->setCurrentIndex(topic ? 1 : 0);
		// Only an empty name is filled, so a name typed or set earlier is kept.
		if (m_ui->lineEdit_trackingInstrument->text().isEmpty())
			m_ui->lineEdit_trackingInstrument->setText(topic ? m_ui->comboBox_trackingTopic->currentText()
			                                                 : m_ui->comboBox_instrFrame->currentText());
		emit valueChanged();
	}

	void ROSBagTrackingSourceWidget::onInstrumentFrameChanged(const QString& frame)
	{
		const QString name = m_ui->lineEdit_trackingInstrument->text();
		// The name follows the frame only while it is empty or still one of the bag's frame names.
		// A name of map becomes tool when tool is picked, while a typed name such as probe stays.
		if (name.isEmpty() || m_frames.count(name.toStdString()))
			m_ui->lineEdit_trackingInstrument->setText(frame);
	}

	void ROSBagTrackingSourceWidget::onTopicChanged(const QString& topic)
	{
		const QString name = m_ui->lineEdit_trackingInstrument->text();
		if (name.isEmpty() || m_poseTopics.count(name.toStdString()))
			m_ui->lineEdit_trackingInstrument->setText(topic);
	}

	void ROSBagTrackingSourceWidget::setValue(const ROSBagImportSpecification::TrackingImportOptions& options)
	{
		// The name is set first, so a name that is itself one of this bag's frame or topic names
		// may be replaced by the selections below, through onInstrumentFrameChanged or
		// onTopicChanged.
		m_ui->lineEdit_trackingInstrument->setText(QString::fromStdString(options.trackingInstrumentName));
		if (const auto* tf = std::get_if<ROSBagTfSelection>(&options.trackingSource))
		{
			setCurrentText(m_ui->comboBox_trackingSource, "tf");
			setCurrentText(m_ui->comboBox_instrFrame, QString::fromStdString(tf->lookupTransform.originFrameId));
			setCurrentText(m_ui->comboBox_worldFrame, QString::fromStdString(tf->lookupTransform.destFrameId));
			// Built without " (static)", matching the non-static edge texts that setReader lists.
			setCurrentText(m_ui->comboBox_triggerTransform, QString("%1 -> %2")
			                                                    .arg(QString::fromStdString(tf->triggeringTransform.originFrameId))
			                                                    .arg(QString::fromStdString(tf->triggeringTransform.destFrameId)));
		}
		else if (const auto* topic = std::get_if<std::string>(&options.trackingSource))
		{
			setCurrentText(m_ui->comboBox_trackingTopic, QString::fromStdString(*topic));
			setCurrentText(m_ui->comboBox_trackingSource, "Topic");
		}
	}

	std::optional<ROSBagImportSpecification::TrackingImportOptions> ROSBagTrackingSourceWidget::currentValue() const
	{
		ROSBagImportSpecification::TrackingImportOptions options;
		options.trackingInstrumentName = m_ui->lineEdit_trackingInstrument->text().toStdString();
		if (m_ui->comboBox_trackingSource->currentText() == "tf")
		{
			// A text without exactly one " -> ", such as an empty box, splits into one part and
			// gives no value.
			const QStringList parts = m_ui->comboBox_triggerTransform->currentText().split(" -> ");
			if (parts.size() != 2)
				return std::nullopt;
			ROSBagTfSelection tf;
			tf.triggeringTransform = FrameTransform(parts[1].toStdString(), parts[0].toStdString(), false);
			tf.lookupTransform = FrameTransform(m_ui->comboBox_worldFrame->currentText().toStdString(),
			                                    m_ui->comboBox_instrFrame->currentText().toStdString(), false);
			options.trackingSource = tf;
		}
		else
			options.trackingSource = m_ui->comboBox_trackingTopic->currentText().toStdString();
		// With the topic source, even an empty topic text yields options; validate is what rejects
		// it.
		return options;
	}

	bool ROSBagTrackingSourceWidget::validate() const
	{
		if (m_ui->lineEdit_trackingInstrument->text().isEmpty())
			return false;
		// The tf source needs all three frame boxes set, while the topic source needs only the
		// topic.
		if (m_ui->comboBox_trackingSource->currentText() == "tf")
			return !m_ui->comboBox_worldFrame->currentText().isEmpty() && !m_ui->comboBox_instrFrame->currentText().isEmpty() &&
			       !m_ui->comboBox_triggerTransform->currentText().isEmpty();
		return !m_ui->comboBox_trackingTopic->currentText().isEmpty();
	}
} // namespace Tessaryn::ROS
