#pragma once

#include <QIcon>
#include <QSignalBlocker>
#include <QString>

#include <functional>
#include <optional>
#include <string>

class QWidget;

namespace Tessaryn::QtHelpers
{
	/// A UTF-8 string as Qt holds text.
	inline QString fromUtf8(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

	/// One file-dialog request, as the dialog helpers received it.
	struct FileDialogRequest
	{
		enum Kind
		{
			OpenFile,
			SaveFile,
			Directory
		};
		Kind kind = OpenFile;
		QWidget* parent = nullptr;
		QString settingsKey;
		QString caption;
		QString filter;
		QString selectedFilter;
		/// The start directory or file: the caller's, else the one remembered under the key.
		QString directory;
		QWidget* extraWidget = nullptr;
	};

	/// Answers file dialogs instead of showing them (tests, scripted runs): it gets the
	/// request and returns the chosen name, empty for a cancel. Returns the previous hook;
	/// an empty hook brings the real dialogs back.
	using FileDialogHook = std::function<QString(const FileDialogRequest&)>;
	FileDialogHook setFileDialogHook(FileDialogHook hook);

	/// Asks for an existing file. `nativeDialog` unset: the platform decides. `settingsKey` names the place where the folder of the last
	/// choice is remembered (global settings); `directory` empty starts there. `extraWidget`
	/// (not owned, may be null) is shown below the file list. Empty when cancelled.
	QString getOpenFilename(QWidget* parent, const QString& settingsKey, const QString& caption, const QString& filter,
		const QString& selectedFilter = {}, const QString& directory = {}, QWidget* extraWidget = nullptr,
		std::optional<bool> nativeDialog = std::nullopt);
	/// Asks for a file to write; `defaultSuffix` is appended to a name typed without one.
	QString getSaveFilename(QWidget* parent, const QString& settingsKey, const QString& caption, const QString& filter,
		const QString& selectedFilter = {}, const QString& directory = {}, QWidget* extraWidget = nullptr,
		const QString& defaultSuffix = {}, std::optional<bool> nativeDialog = std::nullopt);
	QString getExistingDirectory(QWidget* parent, const QString& settingsKey, const QString& caption, const QString& directory = {});

	/// The folder remembered under a settings key (empty when none).
	QString rememberedDirectory(const QString& settingsKey);

	/// Sets a widget's value without emitting its change signals, e.g. `setSilent(spinBox, 3)`.
	template <typename W, typename V>
	void setSilent(W* widget, const V& value)
	{
		if (!widget)
			return;
		const QSignalBlocker blocker(widget);
		widget->setValue(value);
	}

	/// A host icon by file name (e.g. "IconTrackingSequence.png") with pixmaps of 16, 24, 32,
	/// 48, 64 and 128 pixels. Icons found in the icon folders are loaded; other names get a
	/// drawn stand-in, so an icon is never empty.
	QIcon generateMultiSizeIcon(const QString& name);
	/// Folders searched by `generateMultiSizeIcon` (the environment variable
	/// TESSARYN_ICON_PATH, colon separated, is searched first).
	void addIconSearchPath(const QString& folder);
}
