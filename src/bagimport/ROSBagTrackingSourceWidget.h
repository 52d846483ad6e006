#pragma once
// Chooses where tracking comes from: the bag's TF data (world frame, instrument frame and the
// transform whose updates trigger a sample) or a pose topic, and the instrument's name.
#include "bag/ROSBagImportSpecification.h"

#include <QStringList>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <unordered_set>

class Ui_ROSBagTrackingSourceWidget;

namespace Tessaryn::ROS
{
	class ROSBagReader;

	/// "origin -> dest", with " (static)" for a static edge.
	std::string frameTransformToString(const FrameTransform& transform);
	/// The set's elements in its iteration order.
	QStringList toQStringList(const std::unordered_set<std::string>& set);

	class ROSBagTrackingSourceWidget : public QWidget
	{
		Q_OBJECT
	public:
		explicit ROSBagTrackingSourceWidget(QWidget* parent = nullptr);
		~ROSBagTrackingSourceWidget() override;

		/// Fills the boxes from the bag; a later call replaces what an earlier one listed.
		void setReader(ROSBagReader* reader);
		void setValue(const ROSBagImportSpecification::TrackingImportOptions& options);
		/// None when the triggering transform is not "origin -> dest".
		std::optional<ROSBagImportSpecification::TrackingImportOptions> currentValue() const;
		bool validate() const;
		Ui_ROSBagTrackingSourceWidget& form() const { return *m_ui; }

	signals:
		void valueChanged();

	public slots:
		void onTrackingSourceChanged(const QString& text);
		void onInstrumentFrameChanged(const QString& frame);
		void onTopicChanged(const QString& topic);

	private:
		ROSBagReader* m_reader = nullptr;
		std::unique_ptr<Ui_ROSBagTrackingSourceWidget> m_ui;
		std::unordered_set<std::string> m_poseTopics;
		std::unordered_set<std::string> m_frames;
		std::unordered_set<FrameTransform, FrameTransform::Hash> m_edges;
	};
} // namespace Tessaryn::ROS
