// Writes the import tests' bag with images, intrinsics, poses and TF into a folder (sqlite3
// for a folder named "x.db3", MCAP otherwise) and prints its storage file; with a second
// argument, also saves pictures of the loader dialog with two rows, the edit dialog of each
// row and the selection widget into that folder (offscreen).

#include "RichBagFixture.h"
#include "bag/ROSBagReader.h"
#include "bagimport/ROSBagItemEditDialog.h"
#include "bagimport/ROSBagItemWidget.h"
#include "bagimport/ROSBagLoaderDialog.h"
#include "bagimport/ROSBagSelectionWidget.h"
#include "ui_ROSBagItemEditDialog.h"
#include "ui_ROSBagLoaderDialog.h"

#include <Tessaryn/Gui/ThumbnailManager.h>

#include <QApplication>
#include <QListWidget>
#include <QPixmap>

#include <iostream>

using namespace Tessaryn::ROS;

namespace
{
	bool save(QWidget& w, const std::string& dir, const std::string& name)
	{
		w.show();
		QCoreApplication::processEvents();
		const std::string path = dir + "/" + name;
		const bool ok = w.grab().save(QString::fromStdString(path), "PNG");
		std::cout << (ok ? "saved " : "could not save ") << path << "\n";
		return ok;
	}
} // namespace

int main(int argc, char** argv)
{
	if (argc < 2)
	{
		std::cerr << "usage: write_bagimport_fixture BAG_FOLDER [PICTURE_FOLDER]\n";
		return 2;
	}
	const std::string file = bagimport_test::writeRichBag(argv[1]);
	std::cout << file << "\n";
	if (argc < 3)
		return file.empty() ? 1 : 0;

	qputenv("QT_QPA_PLATFORM", "offscreen");
	QApplication app(argc, argv);
	const std::string dir = argv[2];
	ROSBagLoaderDialog loader(file, "ROS Bag (*.db3 *.mcap);;All files (*)", nullptr, nullptr, nullptr);
	loader.onLoadFile();
	ROSBagReader& reader = *loader.reader();

	ROSBagImportSpecification images("/long/image_raw", ROSBagSelection());
	images.selection.range = ROSBagSelection::IndexRange{2, 9};
	images.options = ROSBagImportSpecification::ImageImportOptions();
	const ROSBagImportSpecification poses = bagimport_test::toolTfSpec();

	// Rows as "+" adds them (with the preview of the image row).
	for (const auto& spec : {images, poses})
	{
		auto* list = loader.form().listWidget;
		auto source = reader.sharedImageSetSeekable(spec.selectedTopic, spec.selection);
		std::unique_ptr<QImage> preview;
		if (spec.selectedTopic.value() == "/long/image_raw" && source && source->size() > 0)
			preview = std::make_unique<QImage>(
			    Tessaryn::ThumbnailManager::instance()->renderThumbnail(*source->get(0), QSize(64, 64), Eigen::Vector4f(0, 0, 0, 0)));
		auto* row = new ROSBagItemWidget(spec, &reader, list, std::move(preview));
		auto* item = new QListWidgetItem();
		item->setSizeHint(row->sizeHint());
		list->addItem(item);
		list->setItemWidget(item, row);
	}
	loader.onItemChanged();
	bool ok = save(loader, dir, "bag-loader-dialog.png");

	ROSBagItemEditDialog editImages(images, &reader, true, nullptr);
	ok = save(editImages, dir, "bag-edit-dialog-image.png") && ok;
	ROSBagItemEditDialog editTf(poses, &reader, true, nullptr);
	ok = save(editTf, dir, "bag-edit-dialog-tf.png") && ok;
	ROSBagItemEditDialog fresh(ROSBagImportSpecification(), &reader, false, nullptr);
	fresh.form().groupBox_imageAddTracking->setChecked(true);
	ok = save(fresh, dir, "bag-edit-dialog-new-row.png") && ok;
	return ok ? 0 : 1;
}
