#pragma once

#include <Tessaryn/Gui/ParamControl.h>

#include <QComboBox>
#include <QPointer>

#include <string>

namespace Tessaryn::ROS
{
	/// A parameter control (type 9) whose combo box lists live ROS items. The list is read
	/// afresh each time the user presses a mouse button on the box (`updateComboBox`); after a
	/// refill the first entry is current. A configured value is shown until then, so a
	/// restored configuration is written back unchanged.
	class ROSParamControlBase : public ParamControl
	{
		Q_OBJECT
	public:
		/// `box` null (or already destroyed): the control makes its own, deleted with the
		/// control unless Qt gives it a parent. A given box stays with its owner.
		ROSParamControlBase(const std::string& name, QComboBox* box);
		~ROSParamControlBase() override;

		bool eventFilter(QObject* watched, QEvent* event) override;
		/// Shows the value (added to the list when it is missing); `editable` 'true' lets the
		/// user type a value. A box is never made non-editable again.
		void updateValue(const std::string& value, const Attributes& attributes) override;
		/// Writes the box's current text, type 9 and the attributes last given to `updateValue`.
		void retrieveValue(Properties* properties) const override;
		QWidget* widget() override;
		QComboBox* comboBox() const { return m_box; }

		/// Refills the list; the base does nothing.
		virtual void updateComboBox();

	protected:
		std::string currentText() const override;
		/// Replaces the list by `items` (the first entry becomes current).
		void refill(const std::vector<std::string>& items, bool sort);

	private:
		QPointer<QComboBox> m_box;
	};

	/// The live topics of one message type (attribute `rosMessageType`, short form).
	class ROSTopicParamControl : public ROSParamControlBase
	{
		Q_OBJECT
	public:
		using ROSParamControlBase::ROSParamControlBase;
		~ROSTopicParamControl() override;

		void updateValue(const std::string& value, const Attributes& attributes) override;
		/// The names of the graph's topics of the message type, sorted byte-wise.
		void updateComboBox() override;
		const std::string& messageType() const { return m_messageType; }

	private:
		std::string m_messageType;
	};

	/// The frame ids the TF buffer knows, in its order.
	class ROSTfParamControl : public ROSParamControlBase
	{
		Q_OBJECT
	public:
		using ROSParamControlBase::ROSParamControlBase;
		~ROSTfParamControl() override;

		void updateComboBox() override;
	};
}
