#pragma once
// Limits an import to a stretch of a topic's messages, by message numbers or by times from
// the start of the bag, the two kept in step.
#include "bag/ROSBagImportSpecification.h"

#include <QWidget>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

class Ui_ROSBagSelectionWidget;
class QTime;

namespace Tessaryn::ROS
{
	class ROSBagReader;

	class ROSBagSelectionWidget : public QWidget
	{
		Q_OBJECT
	public:
		explicit ROSBagSelectionWidget(QWidget* parent = nullptr);
		~ROSBagSelectionWidget() override;

		/// Takes the bag's starting time and duration (the reader is not kept).
		void setReader(ROSBagReader* reader);
		/// The time stamps of the messages the numbers count (bag order).
		void setRange(const std::vector<std::chrono::nanoseconds>& times);
		void setSelection(const ROSBagSelection& selection);
		/// No range unless "Limit import" is checked; then the index range and the skip.
		ROSBagSelection selection() const;
		/// First not after last, start not after end.
		bool isValid() const;
		void setChecked(bool checked);
		Ui_ROSBagSelectionWidget& form() const { return *m_ui; }

	signals:
		void selectionChanged();

	public slots:
		void onSelectionChanged();

	private:
		/// Offset of a bag time from the bag's start as a time of day (invalid beyond 24 h).
		QTime offsetOf(std::int64_t bagTimeNs) const;
		/// 1-based number of the last message at or before the time shown; 0 when none is
		/// later than it (the caller then keeps its number).
		int numberForTime(const QTime& time, bool& someLater) const;
		void messageNumberChanged(int number, bool start);
		void timeChanged(const QTime& time, bool start);

		std::unique_ptr<Ui_ROSBagSelectionWidget> m_ui;
		std::vector<std::chrono::nanoseconds> m_times;
		std::int64_t m_startingTime = 0;
		std::int64_t m_duration = 0;
	};
} // namespace Tessaryn::ROS
