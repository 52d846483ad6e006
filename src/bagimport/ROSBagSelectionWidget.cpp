/*
 * Keeps two views of one message range in step: 1-based message numbers in spin boxes, and offsets
 * from the bag's start in time edits. setReader supplies the bag's start and duration, and
 * setRange supplies the message stamps that every conversion reads. Editing a number moves its
 * time edit without feeding back, while editing a time moves its number only when some message
 * lies after that time. selection() reports only the numbers and the skip.
 */
#include "bagimport/ROSBagSelectionWidget.h"

#include "bag/ROSBagReader.h"
#include "ui_ROSBagSelectionWidget.h"

#include <Tessaryn/Core/Log.h>
#include <Tessaryn/Gui/QtHelpers.h>

#include <QSignalBlocker>
#include <QTime>
#include <QTimeEdit>

#include <algorithm>

namespace Tessaryn::ROS
{
	namespace
	{
		// QTimeEdit holds a time of day, so an offset must fall below 86,400,000 ms to be shown.
		constexpr std::int64_t DayMs = 24LL * 3600 * 1000;

		QTime timeOfDayMs(std::int64_t ms)
		{
			// For example, 3,723,000 ms gives 01:02:03, while 90,000,000 ms (25 h) or any negative
			// value gives an invalid time.
			if (ms < 0 || ms >= DayMs)
				return QTime();
			return QTime(0, 0).addMSecs(static_cast<int>(ms));
		}

		/// A time that cannot be shown (beyond a day) leaves the field as it was.
		void setTimeIfShown(QTimeEdit* edit, const QTime& time)
		{
			if (time.isValid())
				edit->setTime(time);
		}

		/// While it lives, setting a time field does not move the message numbers: times are
		/// cut to whole milliseconds, so messages sharing one would map back to the last of
		/// them. Where numbers and times are both set, the numbers are the truth.
		class TimesFollow
		{
		public:
			explicit TimesFollow(Ui_ROSBagSelectionWidget& ui) : m_start(ui.timeEdit_start), m_end(ui.timeEdit_end) {}

		private:
			const QSignalBlocker m_start;
			const QSignalBlocker m_end;
		};

		/// A time of day to a number of nanoseconds; invalid counts as 0.
		std::int64_t toNs(const QTime& t)
		{
			// For example, 00:00:01.500 gives 1,500 ms, which is 1,500,000,000 ns.
			return t.isValid() ? static_cast<std::int64_t>(QTime(0, 0).msecsTo(t)) * 1000000LL : 0;
		}
	} // namespace

	ROSBagSelectionWidget::ROSBagSelectionWidget(QWidget* parent) : QWidget(parent), m_ui(std::make_unique<Ui_ROSBagSelectionWidget>())
	{
		m_ui->setupUi(this);
		connect(m_ui->groupBox_selection, &QGroupBox::toggled, this, &ROSBagSelectionWidget::onSelectionChanged);
		connect(m_ui->spinBox_skip, qOverload<int>(&QSpinBox::valueChanged), this, &ROSBagSelectionWidget::onSelectionChanged);
		connect(m_ui->spinBox_first, qOverload<int>(&QSpinBox::valueChanged), this, [this](int n) { messageNumberChanged(n, true); });
		connect(m_ui->spinBox_last, qOverload<int>(&QSpinBox::valueChanged), this, [this](int n) { messageNumberChanged(n, false); });
		connect(m_ui->timeEdit_start, &QTimeEdit::timeChanged, this, [this](const QTime& t) { timeChanged(t, true); });
		connect(m_ui->timeEdit_end, &QTimeEdit::timeChanged, this, [this](const QTime& t) { timeChanged(t, false); });
	}

	ROSBagSelectionWidget::~ROSBagSelectionWidget() = default;

	void ROSBagSelectionWidget::onSelectionChanged()
	{
		emit selectionChanged();
	}

	void ROSBagSelectionWidget::setReader(ROSBagReader* reader)
	{
		if (!reader)
			return;
		m_startingTime = reader->startingTime();
		m_duration = reader->duration();
	}

	QTime ROSBagSelectionWidget::offsetOf(std::int64_t bagTimeNs) const
	{
		// Division truncates: with a start of 1,000,000,000 ns, a stamp of 1,002,500,000 ns is 2
		// ms, shown as 00:00:00.002.
		return timeOfDayMs((bagTimeNs - m_startingTime) / 1000000LL);
	}

	void ROSBagSelectionWidget::messageNumberChanged(int number, bool start)
	{
		QTimeEdit* edit = start ? m_ui->timeEdit_start : m_ui->timeEdit_end;
		// The number is 1-based, so 1 reads the first stamp. A number out of range only logs,
		// leaves the time edit as it was and still emits.
		if (number >= 1 && static_cast<size_t>(number) <= m_times.size())
		{
			const QTime t = offsetOf(m_times[static_cast<size_t>(number - 1)].count());
			if (t.isValid())
			{
				// Blocked so that the edit's timeChanged handler does not map this time back to a
				// number and move the spin box.
				const QSignalBlocker blocker(edit);
				edit->setTime(t);
			}
		}
		else
			Log::log(Log::Error, "ROSBagSelectionWidget",
			         "Invalid index " + std::to_string(number) + "; maximum is " + std::to_string(m_times.size()));
		emit selectionChanged();
	}

	int ROSBagSelectionWidget::numberForTime(const QTime& time, bool& someLater) const
	{
		// A message shown at a time (cut to whole ms) is at or before that time: compare in
		// whole milliseconds so that its own time maps back to its own number.
		const std::int64_t targetMs = toNs(time) / 1000000LL;
		// Finds the first message whose whole-millisecond offset is later than the target, so the
		// index counts the messages at or before it. Offsets of 0, 0.4, 1.2 and 3 ms against a
		// target of 1 ms cut to 0, 0, 1 and 3, which gives number 3. With no later message, the
		// result is the message count and someLater is false.
		const auto firstLater =
		    std::find_if(m_times.begin(), m_times.end(),
		                 [&](std::chrono::nanoseconds t) { return (t.count() - m_startingTime) / 1000000LL > targetMs; });
		someLater = firstLater != m_times.end();
		return static_cast<int>(firstLater - m_times.begin());
	}

	void ROSBagSelectionWidget::timeChanged(const QTime& time, bool start)
	{
		bool someLater = false;
		const int number = numberForTime(time, someLater);
		// A time at or after the last message leaves the number as it was.
		if (someLater)
			QtHelpers::setSilent(start ? m_ui->spinBox_first : m_ui->spinBox_last, number);
		emit selectionChanged();
	}

	void ROSBagSelectionWidget::setRange(const std::vector<std::chrono::nanoseconds>& times)
	{
		m_times = times;
		// Capped before the int cast. With no stamps, n is 0 and each maximum falls back to its
		// box's minimum.
		const int n = static_cast<int>(std::min<size_t>(times.size(), 999999999));
		for (QSpinBox* box : {m_ui->spinBox_first, m_ui->spinBox_skip, m_ui->spinBox_last})
			box->setMaximum(std::max(n, box->minimum()));
		// A bag lasting a day or more keeps the edits' previous maximum time.
		const QTime duration = timeOfDayMs(m_duration / 1000000LL);
		for (QTimeEdit* edit : {m_ui->timeEdit_start, m_ui->timeEdit_end})
			if (duration.isValid())
				edit->setMaximumTime(duration);
		// Unless the user limits the import, the fields reset to the whole bag: numbers 1 to n,
		// skip 0, and times 00:00 to the duration.
		if (!m_ui->groupBox_selection->isChecked())
		{
			m_ui->spinBox_first->setValue(1);
			m_ui->spinBox_last->setValue(std::max(n, 1));
			m_ui->spinBox_skip->setValue(0);
			// Setting the numbers above already moved the times through their handlers. The
			// blocker lets the exact start and end replace those times without moving the numbers
			// back.
			const TimesFollow times(*m_ui);
			m_ui->timeEdit_start->setTime(QTime(0, 0));
			if (duration.isValid())
				m_ui->timeEdit_end->setTime(duration);
		}
	}

	ROSBagSelection ROSBagSelectionWidget::selection() const
	{
		ROSBagSelection s;
		if (m_ui->groupBox_selection->isChecked())
		{
			// For example, numbers 1 to 10 become indices 0 to 9. An unchecked group gives a
			// default-constructed selection.
			s.range = ROSBagSelection::IndexRange{static_cast<std::uint64_t>(m_ui->spinBox_first->value() - 1),
			                                      static_cast<std::uint64_t>(m_ui->spinBox_last->value() - 1)};
			s.skip = static_cast<unsigned long>(m_ui->spinBox_skip->value());
		}
		return s;
	}

	void ROSBagSelectionWidget::setSelection(const ROSBagSelection& sel)
	{
		m_ui->groupBox_selection->setChecked(sel.indexRange() || sel.timeRange());
		const TimesFollow times(*m_ui);
		const std::int64_t count = static_cast<std::int64_t>(m_times.size());
		if (const auto* range = sel.indexRange())
		{
			// Indices are clamped to the last message, so a range of 5 to 200 over 100 messages
			// shows numbers 6 and 100.
			const std::int64_t f = std::min<std::int64_t>(static_cast<std::int64_t>(range->first), count - 1);
			const std::int64_t l = std::min<std::int64_t>(static_cast<std::int64_t>(range->second), count - 1);
			m_ui->spinBox_first->setValue(static_cast<int>(f + 1));
			m_ui->spinBox_last->setValue(static_cast<int>(l + 1));
			// Without stamps there are no times to show; the numbers stand alone.
			if (count > 0)
			{
				setTimeIfShown(m_ui->timeEdit_start, offsetOf(m_times[static_cast<size_t>(std::max<std::int64_t>(f, 0))].count()));
				setTimeIfShown(m_ui->timeEdit_end, offsetOf(m_times[static_cast<size_t>(std::max<std::int64_t>(l, 0))].count()));
			}
		}
		else if (const auto* range = sel.timeRange())
		{
			// Gives the 1-based number of the first message stamped strictly after t, or 0 when
			// there is none. With stamps of 10, 20 and 30 ns, t = 20 gives 3 and t = 35 gives 0.
			auto firstLater = [&](std::int64_t t)
			{
				const auto it = std::find_if(m_times.begin(), m_times.end(), [&](std::chrono::nanoseconds x) { return x.count() > t; });
				return it == m_times.end() ? 0 : static_cast<int>(it - m_times.begin()) + 1;
			};
			m_ui->spinBox_first->setValue(firstLater(range->first));
			m_ui->spinBox_last->setValue(firstLater(range->second));
			setTimeIfShown(m_ui->timeEdit_start, offsetOf(range->first));
			setTimeIfShown(m_ui->timeEdit_end, offsetOf(range->second));
		}
		else
		{
			m_ui->spinBox_first->setValue(1);
			m_ui->spinBox_last->setValue(static_cast<int>(std::max<std::int64_t>(count, 1)));
			m_ui->timeEdit_start->setTime(QTime(0, 0));
			setTimeIfShown(m_ui->timeEdit_end, timeOfDayMs(m_duration / 1000000LL));
		}
		// The skip is capped at 999,999,999 so that the int cast cannot overflow.
		m_ui->spinBox_skip->setValue(static_cast<int>(std::min<unsigned long>(sel.skip, 999999999UL)));
	}

	bool ROSBagSelectionWidget::isValid() const
	{
		return m_ui->spinBox_first->value() <= m_ui->spinBox_last->value() && m_ui->timeEdit_start->time() <= m_ui->timeEdit_end->time();
	}

	void ROSBagSelectionWidget::setChecked(bool checked)
	{
		m_ui->groupBox_selection->setChecked(checked);
	}
} // namespace Tessaryn::ROS
