/*
 * Shows file and folder dialogs that start in the folder last chosen under a caller-given settings
 * key, and builds multi-size icons from image files or from drawn placeholders. The three public
 * get functions pack their arguments into a FileDialogRequest and pass it to ask. ask either hands
 * the request to a hook installed with setFileDialogHook or runs a QFileDialog, then stores the
 * chosen folder through remember. The hook, its mutex and the icon folder list live in
 * function-local statics, so each exists from its first use.
 */
#include <Tessaryn/Config/GlobalSettings.h>
#include <Tessaryn/Gui/QtHelpers.h>

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QPainter>
#include <QPainterPath>
#include <QProcessEnvironment>

#include <mutex>

namespace Tessaryn::QtHelpers
{
	namespace
	{
		// Where the folders of earlier choices are kept, one entry per settings key.
		const char* const kDialogGroup = "Tessaryn::QtHelpers::FileDialogs";

		// Guards only the hook slot: readers copy the hook out under it, so the hook itself runs
		// without the lock held.
		std::mutex& hookMutex()
		{
			static std::mutex m;
			return m;
		}
		FileDialogHook& hookSlot()
		{
			static FileDialogHook hook;
			return hook;
		}
		QStringList& iconPaths()
		{
			static QStringList paths;
			return paths;
		}

		// Example: key "import/volume" becomes entry "import.volume".
		std::string entryName(const QString& key)
		{
			// Settings key paths use "/" between groups; keep the key in one entry.
			QString k = key;
			k.replace('/', '.');
			return k.toStdString();
		}

		// Stores the folder, not the file: an opened "/data/a.png" stores "/data". A cancelled
		// dialog returns an empty string and stores nothing, so the last folder stays.
		void remember(const QString& key, const QString& chosen, bool isDirectory)
		{
			if (key.isEmpty() || chosen.isEmpty())
				return;
			const QString dir = isDirectory ? chosen : QFileInfo(chosen).absolutePath();
			Properties g = GlobalSettings::group(kDialogGroup).value_or(Properties(kDialogGroup));
			g.setParam(entryName(key), dir.toStdString());
			GlobalSettings::setGroup(kDialogGroup, g);
		}

		QString ask(FileDialogRequest request, std::optional<bool> nativeDialog, const QString& defaultSuffix)
		{
			// A directory given by the caller wins over the remembered one.
			if (request.directory.isEmpty())
				request.directory = rememberedDirectory(request.settingsKey);
			// Copied under the lock and called outside it, so a hook may itself call
			// setFileDialogHook without deadlocking.
			FileDialogHook hook;
			{
				std::lock_guard<std::mutex> lock(hookMutex());
				hook = hookSlot();
			}
			QString chosen;
			// A hook's answer is remembered just like a dialog's, so folder memory keeps working
			// while a hook is installed.
			if (hook)
				chosen = hook(request);
			else
			{
				QFileDialog dialog(request.parent, request.caption, request.directory, request.filter);
				// The extra widget needs Qt's own dialog: a native one cannot hold it.
				if (request.extraWidget || !nativeDialog.value_or(true))
					dialog.setOption(QFileDialog::DontUseNativeDialog);
				switch (request.kind)
				{
				case FileDialogRequest::OpenFile:
					dialog.setFileMode(QFileDialog::ExistingFile);
					dialog.setAcceptMode(QFileDialog::AcceptOpen);
					break;
				case FileDialogRequest::SaveFile:
					dialog.setFileMode(QFileDialog::AnyFile);
					dialog.setAcceptMode(QFileDialog::AcceptSave);
					if (!defaultSuffix.isEmpty())
						dialog.setDefaultSuffix(defaultSuffix);
					break;
				case FileDialogRequest::Directory:
					dialog.setFileMode(QFileDialog::Directory);
					dialog.setOption(QFileDialog::ShowDirsOnly);
					break;
				}
				if (!request.selectedFilter.isEmpty())
					dialog.selectNameFilter(request.selectedFilter);
				// Kept so the widget can go back to where it was after exec; a widget with no
				// parent gets nullptr back.
				QWidget* extraParent = request.extraWidget ? request.extraWidget->parentWidget() : nullptr;
				// Placed in a new row under Qt's own grid, spanning all its columns; if the layout
				// is not a QGridLayout, the widget is not added.
				if (request.extraWidget)
					if (auto* grid = qobject_cast<QGridLayout*>(dialog.layout()))
						grid->addWidget(request.extraWidget, grid->rowCount(), 0, 1, grid->columnCount());
				if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
					chosen = dialog.selectedFiles().first();
				// The extra widget belongs to the caller: take it back before the dialog goes.
				if (request.extraWidget)
					request.extraWidget->setParent(extraParent);
			}
			remember(request.settingsKey, chosen, request.kind == FileDialogRequest::Directory);
			return chosen;
		}

		// Draws a size×size placeholder: a rounded square inset by 6% on each side, so 64 gives a
		// square starting at 3.84 with side 56.32.
		QPixmap drawnIcon(const QString& name, int size)
		{
			QPixmap pixmap(size, size);
			pixmap.fill(Qt::transparent);
			QPainter painter(&pixmap);
			painter.setRenderHint(QPainter::Antialiasing);
			const QRectF r(size * 0.06, size * 0.06, size * 0.88, size * 0.88);
			// A colour per name, so different icons stay distinguishable.
			const QColor base = QColor::fromHsv(static_cast<int>(qHash(name) % 360), 140, 200);
			// Pen widths grow with the size but never drop below one pixel.
			painter.setPen(QPen(base.darker(150), qMax(1.0, size / 24.0)));
			painter.setBrush(base);
			painter.drawRoundedRect(r, size * 0.15, size * 0.15);
			painter.setPen(QPen(Qt::white, qMax(1.0, size / 14.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
			// Names containing "Tracking", in any case, get a curve with dots at its start, middle
			// and end; all other names get a letter.
			if (name.contains("Tracking", Qt::CaseInsensitive))
			{
				// A path of samples.
				QPainterPath path;
				path.moveTo(r.left() + r.width() * 0.15, r.bottom() - r.height() * 0.2);
				path.cubicTo(r.left() + r.width() * 0.4, r.top(), r.left() + r.width() * 0.6, r.bottom(), r.right() - r.width() * 0.15,
					r.top() + r.height() * 0.2);
				painter.setBrush(Qt::NoBrush);
				painter.drawPath(path);
				painter.setBrush(Qt::white);
				for (qreal t : {0.0, 0.5, 1.0})
					painter.drawEllipse(path.pointAtPercent(t), size * 0.06, size * 0.06);
			}
			else
			{
				QFont font = painter.font();
				font.setPixelSize(qMax(6, size / 2));
				font.setBold(true);
				painter.setFont(font);
				// The letter is the first one of the base name after a leading "Icon":
				// "IconSave.png" gives "Save", drawn as "S". An empty remainder draws no letter.
				QString letter = QFileInfo(name).baseName();
				if (letter.startsWith("Icon"))
					letter = letter.mid(4);
				painter.drawText(r, Qt::AlignCenter, letter.left(1).toUpper());
			}
			return pixmap;
		}
	}

	// Returns the hook it replaced, so a caller can put it back later; an empty hook makes ask run
	// the real dialog again.
	FileDialogHook setFileDialogHook(FileDialogHook hook)
	{
		std::lock_guard<std::mutex> lock(hookMutex());
		FileDialogHook previous = std::move(hookSlot());
		hookSlot() = std::move(hook);
		return previous;
	}

	// Empty when the key is empty, no group is stored yet, or the key has no entry.
	QString rememberedDirectory(const QString& settingsKey)
	{
		if (settingsKey.isEmpty())
			return {};
		auto g = GlobalSettings::group(kDialogGroup);
		if (!g)
			return {};
		return QString::fromStdString(g->paramText(entryName(settingsKey)).value_or(std::string()));
	}

	QString getOpenFilename(QWidget* parent, const QString& settingsKey, const QString& caption, const QString& filter,
		const QString& selectedFilter, const QString& directory, QWidget* extraWidget, std::optional<bool> nativeDialog)
	{
		return ask({FileDialogRequest::OpenFile, parent, settingsKey, caption, filter, selectedFilter, directory, extraWidget}, nativeDialog, {});
	}

	QString getSaveFilename(QWidget* parent, const QString& settingsKey, const QString& caption, const QString& filter,
		const QString& selectedFilter, const QString& directory, QWidget* extraWidget, const QString& defaultSuffix,
		std::optional<bool> nativeDialog)
	{
		return ask({FileDialogRequest::SaveFile, parent, settingsKey, caption, filter, selectedFilter, directory, extraWidget}, nativeDialog,
			defaultSuffix);
	}

	QString getExistingDirectory(QWidget* parent, const QString& settingsKey, const QString& caption, const QString& directory)
	{
		// A folder dialog gets no filter and no extra widget, and nullopt leaves the native dialog
		// allowed.
		return ask({FileDialogRequest::Directory, parent, settingsKey, caption, {}, {}, directory, nullptr}, std::nullopt, {});
	}

	void addIconSearchPath(const QString& folder) { iconPaths().append(folder); }

	QIcon generateMultiSizeIcon(const QString& name)
	{
		// Folders from TESSARYN_ICON_PATH, split at ':', come before those added with
		// addIconSearchPath, so they take precedence.
		QStringList folders = QProcessEnvironment::systemEnvironment().value("TESSARYN_ICON_PATH").split(':', Qt::SkipEmptyParts);
		folders += iconPaths();
		QPixmap found;
		for (const QString& folder : folders)
		{
			const QString path = QDir(folder).filePath(name);
			// The first folder whose file exists and loads wins.
			if (QFileInfo::exists(path) && found.load(path))
				break;
			// Reset so that a failed load leaves nothing behind for the next folder or for the
			// null check below.
			found = QPixmap();
		}
		QIcon icon;
		// Six sizes, each scaled from the found image keeping its aspect ratio, or drawn afresh at
		// that size when no file loaded.
		for (int size : {16, 24, 32, 48, 64, 128})
			icon.addPixmap(found.isNull() ? drawnIcon(name, size)
										  : found.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation));
		return icon;
	}
}
