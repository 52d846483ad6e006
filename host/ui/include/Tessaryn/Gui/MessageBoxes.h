#pragma once
#include <QMessageBox>
#include <QString>

#include <functional>

namespace Tessaryn::QtHelpers
{
	/// One message box, as the helpers below received it.
	struct MessageBoxRequest
	{
		enum Kind
		{
			Information,
			Warning,
			Question
		};
		Kind kind = Information;
		QWidget* parent = nullptr;
		QString title;
		QString text;
		QMessageBox::StandardButtons buttons;
	};

	/// Answers message boxes instead of showing them (tests, scripted runs): it gets the
	/// request and returns the button pressed. Returns the previous hook; an empty hook brings
	/// the real boxes back.
	using MessageBoxHook = std::function<QMessageBox::StandardButton(const MessageBoxRequest&)>;
	MessageBoxHook setMessageBoxHook(MessageBoxHook hook);

	/// Modal boxes with the platform's look, answered by the hook when one is set.
	QMessageBox::StandardButton information(QWidget* parent, const QString& title, const QString& text,
	                                        QMessageBox::StandardButtons buttons = QMessageBox::Ok);
	QMessageBox::StandardButton warning(QWidget* parent, const QString& title, const QString& text,
	                                    QMessageBox::StandardButtons buttons = QMessageBox::Ok);
	QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
	                                     QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No);
} // namespace Tessaryn::QtHelpers
