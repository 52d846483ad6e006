/*
 * Routes information, warning and question boxes through one request that a hook set with
 * setMessageBoxHook answers when present; without a hook the matching QMessageBox static function
 * runs.
 */
#include <Tessaryn/Gui/MessageBoxes.h>

#include <mutex>

namespace Tessaryn::QtHelpers
{
	namespace
	{
		std::mutex hookMutex;
		MessageBoxHook& hookSlot()
		{
			static MessageBoxHook hook;
			return hook;
		}

		QMessageBox::StandardButton ask(const MessageBoxRequest& request)
		{
			// The hook is copied under the lock and called after it is released, so a hook may
			// itself call setMessageBoxHook without blocking on the mutex.
			MessageBoxHook hook;
			{
				std::lock_guard<std::mutex> lock(hookMutex);
				hook = hookSlot();
			}
			if (hook)
				return hook(request);
			switch (request.kind)
			{
			case MessageBoxRequest::Question:
				return QMessageBox::question(request.parent, request.title, request.text, request.buttons);
			case MessageBoxRequest::Warning:
				return QMessageBox::warning(request.parent, request.title, request.text, request.buttons);
			// Information and any other kind end up here.
			default:
				return QMessageBox::information(request.parent, request.title, request.text, request.buttons);
			}
		}
	} // namespace

	// Swaps in the new hook and returns the one it replaces, so a caller can put it back later.
	MessageBoxHook setMessageBoxHook(MessageBoxHook hook)
	{
		std::lock_guard<std::mutex> lock(hookMutex);
		std::swap(hookSlot(), hook);
		return hook;
	}

	QMessageBox::StandardButton information(QWidget* parent, const QString& title, const QString& text,
	                                        QMessageBox::StandardButtons buttons)
	{
		return ask({MessageBoxRequest::Information, parent, title, text, buttons});
	}

	QMessageBox::StandardButton warning(QWidget* parent, const QString& title, const QString& text, QMessageBox::StandardButtons buttons)
	{
		return ask({MessageBoxRequest::Warning, parent, title, text, buttons});
	}

	QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text, QMessageBox::StandardButtons buttons)
	{
		return ask({MessageBoxRequest::Question, parent, title, text, buttons});
	}
} // namespace Tessaryn::QtHelpers
