// The bag import dialogs, offscreen, on bags written here: the loader, its rows, the edit
// dialog, the selection and tracking-source widgets; and the IO controller driving them.

#include "BagImportFixtures.h"
#include "RichBagFixture.h"
#include "bag/ROSBagReader.h"
#include "bagimport/ROSBagInterlacedImageStreamIoAlgorithm.h"
#include "bagimport/ROSBagIoAlgorithm.h"
#include "bagimport/ROSBagIoController.h"
#include "bagimport/ROSBagItemEditDialog.h"
#include "bagimport/ROSBagItemWidget.h"
#include "bagimport/ROSBagLoaderDialog.h"
#include "bagimport/ROSBagSeekableStreamIoAlgorithm.h"
#include "bagimport/ROSBagSelectionWidget.h"
#include "bagimport/ROSBagTrackingSourceWidget.h"
#include "plugin/ROSControllerFactory.h"
#include "ui_ROSBagItemEditDialog.h"
#include "ui_ROSBagItemWidget.h"
#include "ui_ROSBagLoaderDialog.h"
#include "ui_ROSBagSelectionWidget.h"
#include "ui_ROSBagTrackingSourceWidget.h"

#include <Tessaryn/Gui/ApplicationController.h>
#include <Tessaryn/Gui/MessageBoxes.h>
#include <Tessaryn/Gui/QtHelpers.h>
#include <Tessaryn/Streams/SeekableImageStream.h>

#include <geometry_msgs/msg/pose_stamped.hpp>

#include <rosbag2_storage/metadata_io.hpp>
#include <zstd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QMainWindow>
#include <QPushButton>
#include <QTimer>

#include <fstream>

using namespace Tessaryn;
using namespace Tessaryn::ROS;
using namespace bagimport_test;

namespace
{
	/// Runs `action` on the next modal dialog of type T once it is shown (bounded wait);
	/// the flag tells whether it ran.
	template <typename T> std::shared_ptr<bool> whenModal(std::function<void(T*)> action)
	{
		// The timer is parented to the application so it outlives this call, and it polls every 10
		// ms because the dialog only appears after the caller's click has entered the dialog's own
		// blocking loop, which is after whenModal has returned.
		auto* timer = new QTimer(QCoreApplication::instance());
		auto started = std::make_shared<QElapsedTimer>();
		auto ran = std::make_shared<bool>(false);
		started->start();
		QObject::connect(timer, &QTimer::timeout,
		                 [timer, action, started, ran]
		                 {
			                 // Each tick looks at the active modal widget, and the dynamic_cast
			                 // skips modal widgets of any other type, so a message box shown on
			                 // top of the wanted dialog is ignored rather than handed to the
			                 // action.
			                 if (auto* dialog = dynamic_cast<T*>(QApplication::activeModalWidget()))
			                 {
				                 // The timer is stopped and the flag set before the action runs,
				                 // so an action that accepts or rejects the dialog, or opens
				                 // another one, cannot be handed the next modal widget by a later
				                 // tick.
				                 timer->stop();
				                 timer->deleteLater();
				                 *ran = true;
				                 action(dialog);
			                 }
			                 else if (started->elapsed() > 10000)
			                 {
				                 // After 10000 ms (ten seconds) with no dialog of type T, the poll
				                 // gives up, records a failure and closes whatever modal widget is
				                 // up, so that the caller's blocking call returns instead of
				                 // hanging the test run.
				                 timer->stop();
				                 timer->deleteLater();
				                 ADD_FAILURE() << "no modal dialog appeared";
				                 if (QWidget* w = QApplication::activeModalWidget())
					                 w->close();
			                 }
		                 });
		// The flag is returned shared because the caller reads it only after its click has
		// returned, long after this frame is gone.
		timer->start(10);
		return ran;
	}

	/// Answers message boxes for a test and records them.
	struct MessageBoxes
	{
		// The hook lambda captures this, so the object must stay where it was built while the hook
		// is installed; every box is answered with the same button and none is actually shown.
		explicit MessageBoxes(QMessageBox::StandardButton answer = QMessageBox::Yes)
		{
			previous = QtHelpers::setMessageBoxHook(
			    [this, answer](const QtHelpers::MessageBoxRequest& r)
			    {
				    // Each box is recorded as "title|text", for example "Load data|Could not load
				    // data", which is the form the tests compare against.
				    shown.push_back(r.title + "|" + r.text);
				    return answer;
			    });
		}
		// Restores whatever hook was set before, so instances created one inside another unwind in
		// reverse order of creation.
		~MessageBoxes() { QtHelpers::setMessageBoxHook(previous); }
		// The hook that was installed before this one, put back by the destructor.
		QtHelpers::MessageBoxHook previous;
		// Every box answered so far, in the order shown.
		QStringList shown;
	};

	// Each test gets a fresh temporary directory with the rich bag written under "rich"; file
	// holds the path that writeRichBag returns, which the tests load, copy or overwrite.
	class RichBag : public ::testing::Test
	{
	protected:
		void SetUp() override { file = writeRichBag(dir / "rich"); }
		bag_test::TempDir dir;
		std::string file;
	};

	/// Adds a row through "+" and the edit dialog, set up by `edit`.
	void addRow(ROSBagLoaderDialog& loader, std::function<void(ROSBagItemEditDialog*)> edit)
	{
		// The watcher is armed before the click because the click blocks inside the edit dialog
		// until it closes; the edit runs first and then accept closes the dialog with that setup.
		auto ran = whenModal<ROSBagItemEditDialog>(
		    [edit](ROSBagItemEditDialog* d)
		    {
			    edit(d);
			    d->accept();
		    });
		// An ASSERT here only returns from this helper, and the calling test carries on.
		ASSERT_TRUE(loader.form().toolButton_add->isEnabled());
		loader.form().toolButton_add->click();
		// The flag is true only if an edit dialog appeared within the wait and the edit was
		// applied.
		EXPECT_TRUE(*ran);
	}

	// Gives the item widget of row i; the dynamic_cast gives nullptr when that widget is not a
	// ROSBagItemWidget.
	ROSBagItemWidget* row(ROSBagLoaderDialog& loader, int i)
	{
		auto* list = loader.form().listWidget;
		return dynamic_cast<ROSBagItemWidget*>(list->itemWidget(list->item(i)));
	}
} // namespace

TEST_F(RichBag, LoaderOpensTheBagAndKeepsRowsForIt)
{
	// With an empty path the Load button is disabled, and the Ok button reads "Load all" and stays
	// disabled until a bag is open.
	ROSBagLoaderDialog loader("", "f", nullptr, nullptr, nullptr);
	auto& ui = loader.form();
	EXPECT_FALSE(ui.pushButton_load->isEnabled()) << "empty path";
	QPushButton* ok = ui.buttonBox->button(QDialogButtonBox::Ok);
	EXPECT_EQ(ok->text(), "Load all");
	EXPECT_FALSE(ok->isEnabled());

	struct Case
	{
		std::string path;
		QString status;
	} failures[] = {
	    {(dir / "missing.db3").string(), "The filepath doesn't exists"},
	    {dir.path().string(), "The filepath doesn't correspond with a ROSBag file (.db3 or .mcap)"},
	};
	// Each failing path is loaded in turn: the status label gives the reason and the "+" button
	// stays disabled, since no rows can be made without an open bag.
	for (const auto& c : failures)
	{
		ui.lineEdit_bagPath->setText(QString::fromStdString(c.path));
		loader.onLoadFile();
		EXPECT_EQ(ui.label_loadingStatus->text(), c.status) << c.path;
		EXPECT_FALSE(ui.toolButton_add->isEnabled());
	}
	// A valid bag copied under an upper-case ".MCAP" extension is rejected with the same status as
	// a folder, so the extension check distinguishes case.
	const auto upper = dir / "copy.MCAP";
	std::filesystem::copy_file(file, upper);
	ui.lineEdit_bagPath->setText(QString::fromStdString(upper.string()));
	loader.onLoadFile();
	EXPECT_EQ(ui.label_loadingStatus->text(), "The filepath doesn't correspond with a ROSBag file (.db3 or .mcap)");

	// A file with a ".db3" extension passes the path checks but fails when the bag is read, which
	// gives a third, different status.
	const auto corrupt = dir / "corrupt.db3";
	std::ofstream(corrupt) << "not a database";
	ui.lineEdit_bagPath->setText(QString::fromStdString(corrupt.string()));
	loader.onLoadFile();
	EXPECT_EQ(ui.label_loadingStatus->text(), "There was an error reading the ROSBag file");

	// The rich bag has six topics; Ok stays disabled after loading, because the dialog offers
	// nothing to load until a row is added.
	ui.lineEdit_bagPath->setText(QString::fromStdString(file));
	loader.onLoadFile();
	EXPECT_EQ(ui.label_loadingStatus->text(), "Loaded 6 topics, select some to load data");
	EXPECT_TRUE(ui.toolButton_add->isEnabled());
	EXPECT_FALSE(ok->isEnabled());

	// The first row takes the long image topic; once any row exists, Ok changes to "Load selected"
	// and becomes enabled.
	addRow(loader, [](ROSBagItemEditDialog* d) { setComboIfNotEmpty(d->form().comboBox_imageTopic, "/long/image_raw", false); });
	ASSERT_EQ(ui.listWidget->count(), 1);
	EXPECT_EQ(ok->text(), "Load selected");
	EXPECT_TRUE(ok->isEnabled());
	ASSERT_NE(row(loader, 0), nullptr);
	EXPECT_EQ(row(loader, 0)->kind(), ROSBagItemWidget::Image);
	EXPECT_FALSE(row(loader, 0)->form().label_preview->pixmap(Qt::ReturnByValue).isNull());
	// The second row only switches the data type, so the tracking source keeps the edit dialog's
	// defaults.
	addRow(loader, [](ROSBagItemEditDialog* d) { setComboIfNotEmpty(d->form().comboBox_dataType, "Tracking", false); });
	ASSERT_EQ(ui.listWidget->count(), 2);
	EXPECT_EQ(row(loader, 1)->kind(), ROSBagItemWidget::Tracking);

	// Rows are returned in list order, so the image row comes first.
	const auto topics = loader.selectedTopics();
	ASSERT_EQ(topics.size(), 2u);
	EXPECT_EQ(topics[0].selectedTopic.value(), "/long/image_raw");

	// The rows belong to the open bag, whatever the path field says afterwards.
	ui.lineEdit_bagPath->setText(QString::fromStdString(corrupt.string()));
	// location() still gives the bag that was opened, not the text typed into the path field
	// afterwards.
	EXPECT_EQ(loader.location(), file);

	{
		// Loading again while rows exist asks exactly one question; answering No leaves both rows
		// in place.
		MessageBoxes no(QMessageBox::No);
		loader.onLoadFile();
		EXPECT_EQ(no.shown.size(), 1);
		EXPECT_EQ(ui.listWidget->count(), 2) << "No keeps the rows";
	}
	// Remove acts on the current row, so the current row is set again before each click; with no
	// rows left, Ok goes back to "Load all" and is disabled.
	ui.listWidget->setCurrentRow(0);
	EXPECT_TRUE(ui.toolButton_remove->isEnabled());
	ui.toolButton_remove->click();
	ui.listWidget->setCurrentRow(0);
	ui.toolButton_remove->click();
	EXPECT_EQ(ui.listWidget->count(), 0);
	EXPECT_EQ(ok->text(), "Load all");
	EXPECT_FALSE(ok->isEnabled());
}

TEST_F(RichBag, LoaderOpensBagFoldersAndCompressedBags)
{
	namespace fs = std::filesystem;
	// Compresses a whole file at level 3: the buffer is sized by ZSTD_compressBound and then cut
	// to the size that ZSTD_compress returns.
	auto zstdFile = [](const fs::path& from, const fs::path& to)
	{
		const auto bytes = bag_test::read_file(from);
		std::vector<std::uint8_t> out(ZSTD_compressBound(bytes.size()));
		out.resize(ZSTD_compress(out.data(), out.size(), bytes.data(), bytes.size(), 3));
		bag_test::write_file(to, out);
	};
	// The plug-in's own save: a folder named like a storage file.
	const fs::path saved = dir / "saved.db3";
	{
		// The block destroys the writer before any loader opens the folder, and the single image
		// topic gives one topic on load.
		ROSBagWriter writer(saved.string());
		writer.writeSharedImageSet("/camera", *frames(2), nullptr);
	}
	// A single storage file compressed as a whole, and a bag whose files the recorder compressed.
	zstdFile(file, dir / "whole.mcap.zstd");
	// The rich folder is copied and each of its storage files replaced by a ".zstd" copy; the
	// metadata is rewritten with FILE-mode zstd compression and the new names.
	const fs::path packed = dir / "packed";
	fs::copy(dir / "rich", packed);
	{
		rosbag2_storage::MetadataIo io;
		auto metadata = io.read_metadata(packed.string());
		metadata.compression_format = "zstd";
		metadata.compression_mode = "FILE";
		// Both relative_file_paths and files are renamed so that the two lists in the metadata
		// agree.
		for (auto& path : metadata.relative_file_paths)
		{
			zstdFile(packed / path, packed / (path + ".zstd"));
			fs::remove(packed / path);
			path += ".zstd";
		}
		for (auto& f : metadata.files)
			f.path += ".zstd";
		io.write_metadata(packed.string(), metadata);
	}

	// Each bag with the topic count it must report: the plain folder, the writer's own folder, a
	// compressed single file, the folder of compressed files, and one compressed file inside that
	// folder.
	const std::vector<std::pair<fs::path, int>> bags = {
		{dir / "rich", 6}, {saved, 1}, {dir / "whole.mcap.zstd", 6}, {packed, 6}, {packed / "rich_0.mcap.zstd", 6}};
	for (const auto& [path, topics] : bags)
	{
		SCOPED_TRACE(path.string());
		ROSBagLoaderDialog loader(path.string(), "f", nullptr, nullptr, nullptr);
		loader.onLoadFile();
		EXPECT_EQ(loader.form().label_loadingStatus->text(), QString("Loaded %1 topics, select some to load data").arg(topics));
		EXPECT_TRUE(loader.form().toolButton_add->isEnabled());
	}
}

TEST_F(RichBag, BrowsingFillsThePathAndACancelledEditAddsNothing)
{
	ROSBagIoAlgorithm algorithm;
	algorithm.setFactoryInfo({"ROS.ROSBag", "ROS Bag", {}});
	// The initial path becomes the starting directory of the browse dialog, and the algorithm's
	// name "ROS Bag" goes into its settings key.
	ROSBagLoaderDialog loader("/start/here.db3", "ROS Bag (*.db3 *.mcap);;All files (*)", &algorithm, nullptr, nullptr);
	QtHelpers::FileDialogRequest request;
	QString answer = QString::fromStdString(file);
	// The hook records the request and returns the current answer; an empty answer acts as a
	// cancelled browse.
	auto previous = QtHelpers::setFileDialogHook(
	    [&](const QtHelpers::FileDialogRequest& r)
	    {
		    request = r;
		    return answer;
	    });
	loader.form().toolButton_pathExplorer->click();
	EXPECT_EQ(request.kind, QtHelpers::FileDialogRequest::OpenFile);
	EXPECT_EQ(request.settingsKey, "ROSBagIoController/ROS Bag/openFile");
	EXPECT_EQ(request.caption, "Load data");
	EXPECT_EQ(request.directory, "/start/here.db3");
	EXPECT_EQ(loader.form().lineEdit_bagPath->text().toStdString(), file);
	// Browsing only fills the path field; no bag is opened until onLoadFile.
	EXPECT_EQ(loader.reader(), nullptr) << "browsing opens nothing";
	answer.clear();
	loader.form().toolButton_pathExplorer->click();
	EXPECT_EQ(loader.form().lineEdit_bagPath->text().toStdString(), file) << "a cancelled browse changes nothing";
	// The previous hook is restored before loading, so later file dialogs are not answered by this
	// lambda.
	QtHelpers::setFileDialogHook(previous);

	loader.onLoadFile();
	// Rejecting the edit dialog must not add a row.
	auto ran = whenModal<ROSBagItemEditDialog>([](ROSBagItemEditDialog* d) { d->reject(); });
	loader.form().toolButton_add->click();
	EXPECT_TRUE(*ran);
	EXPECT_EQ(loader.form().listWidget->count(), 0);
}

TEST_F(RichBag, EditDialogRestoresARowOnItsOwnTopic)
{
	ROSBagReader reader(file);
	// An image row on the longer topic limited to messages 3 to 10: the range is set after
	// the topic, so the shorter topic's three messages never clamp it.
	ROSBagImportSpecification spec("/long/image_raw", ROSBagSelection());
	// The range is zero-based: {2, 9} is shown in the dialog as messages 3 to 10.
	spec.selection.range = ROSBagSelection::IndexRange{2, 9};
	spec.options = ROSBagImportSpecification::ImageImportOptions();
	// The third argument, true, locks the data type combo, as the check below shows.
	ROSBagItemEditDialog edit(spec, &reader, true, nullptr);
	auto& ui = edit.form();
	EXPECT_FALSE(ui.comboBox_dataType->isEnabled()) << "locked";
	EXPECT_EQ(ui.comboBox_dataType->currentText(), "Image");
	EXPECT_EQ(ui.comboBox_imageTopic->currentText(), "/long/image_raw");
	auto& sel = ui.selectionWidget->form();
	EXPECT_TRUE(sel.groupBox_selection->isChecked());
	EXPECT_EQ(sel.spinBox_first->value(), 3);
	EXPECT_EQ(sel.spinBox_last->value(), 10);
	// importSpecification gives the spec back with the same zero-based range, so opening and
	// accepting the dialog changes nothing.
	auto result = edit.importSpecification();
	ASSERT_TRUE(result);
	ASSERT_NE(result->selection.indexRange(), nullptr);
	EXPECT_EQ(*result->selection.indexRange(), (ROSBagSelection::IndexRange{2, 9}));

	// A new row: both types offered, starting on images.
	ROSBagItemEditDialog fresh(ROSBagImportSpecification(), &reader, false, nullptr);
	EXPECT_EQ(fresh.form().comboBox_dataType->count(), 2);
	EXPECT_EQ(fresh.form().comboBox_dataType->itemText(0), "Image");
	EXPECT_EQ(fresh.form().comboBox_dataType->itemText(1), "Tracking");
	EXPECT_TRUE(fresh.form().comboBox_dataType->isEnabled());

	// Combining with tracking whose source is incomplete keeps Ok disabled.
	fresh.form().groupBox_imageAddTracking->setChecked(true);
	fresh.form().widget_imageTrackingSource->form().lineEdit_trackingInstrument->setText("");
	fresh.form().widget_imageTrackingSource->form().comboBox_trackingSource->setCurrentText("Topic");
	fresh.form().widget_imageTrackingSource->form().lineEdit_trackingInstrument->clear();
	EXPECT_FALSE(fresh.validate());
	EXPECT_FALSE(fresh.importSpecification());

	// An invalid selection keeps Ok disabled too.
	fresh.form().groupBox_imageAddTracking->setChecked(false);
	EXPECT_TRUE(fresh.validate());
	fresh.form().selectionWidget->setChecked(true);
	fresh.form().selectionWidget->form().spinBox_first->setValue(3);
	fresh.form().selectionWidget->form().spinBox_last->setValue(2);
	EXPECT_FALSE(fresh.validate());
	EXPECT_FALSE(fresh.form().buttonBox->button(QDialogButtonBox::Ok)->isEnabled());

	// Without a reader the dialog is the bare form and gives nothing.
	ROSBagItemEditDialog bare(spec, nullptr, false, nullptr);
	EXPECT_FALSE(bare.importSpecification());
}

TEST_F(RichBag, TfRowsCountTheUpdatesTheImportTakes)
{
	// The tip, sampled at the tool's updates: the import starts once tool -> tool_tip is known,
	// so it takes fewer samples than base -> tool has updates.
	ROSBagReader reader(file);
	// The default tool spec with its lookup changed to world -> tool_tip, so every sample needs
	// both the tool pose and the tip transform.
	ROSBagImportSpecification whole = toolTfSpec();
	std::get<ROSBagTfSelection>(std::get<ROSBagImportSpecification::TrackingImportOptions>(whole.options).trackingSource).lookupTransform =
	    FrameTransform("world", "tool_tip");
	const auto all = reader.readTrackingSequence(whole, nullptr);
	ASSERT_TRUE(all);
	// The samples counted are the tool updates after the tip transform is first known; the
	// import's size must equal this count and differ from the raw message count, which is what the
	// row's label is checked against.
	const int taken = ToolUpdates - TipStart - 1;
	ASSERT_EQ(all->size(), taken);
	ASSERT_NE(reader.numberOfMessagesInRange(whole), static_cast<std::uint64_t>(taken));

	// The row shows what the import takes, not the "/tf" messages or the trigger's updates.
	QListWidget list;
	ROSBagItemWidget row(whole, &reader, &list, nullptr);
	EXPECT_EQ(row.form().label_numMsgs->text().toStdString(), "Importing " + std::to_string(taken) + " messages");
	// Following the tool itself, every tool update is a sample.
	row.form().comboBox_src->setCurrentText("tool");
	EXPECT_EQ(row.form().label_numMsgs->text().toStdString(), "Importing " + std::to_string(ToolUpdates) + " messages");

	ROSBagImportSpecification spec = whole;
	// The zero-based range {1, 2} is shown as messages 2 to 3, and the last spin box is capped at
	// the number of samples, not at the count of "/tf" messages.
	spec.selection.range = ROSBagSelection::IndexRange{1, 2};
	ROSBagItemEditDialog edit(spec, &reader, true, nullptr);
	EXPECT_EQ(edit.form().comboBox_dataType->currentText(), "Tracking");
	EXPECT_EQ(edit.form().stackedWidget_dataTypes->currentIndex(), 1);
	auto& source = edit.form().widget_trackingTrackingSource->form();
	EXPECT_EQ(source.comboBox_worldFrame->currentText(), "world");
	EXPECT_EQ(source.comboBox_instrFrame->currentText(), "tool_tip");
	EXPECT_EQ(source.comboBox_triggerTransform->currentText(), "tool -> base");
	// A TF row reports "/tf" as its topic, whichever frames it looks up.
	EXPECT_EQ(edit.currentTopic(), "/tf");
	auto& sel = edit.form().selectionWidget->form();
	EXPECT_EQ(sel.spinBox_last->maximum(), taken);
	EXPECT_EQ(sel.spinBox_first->value(), 2);
	EXPECT_EQ(sel.spinBox_last->value(), 3);

	auto result = edit.importSpecification();
	ASSERT_TRUE(result);
	auto sequence = reader.readTrackingSequence(*result, nullptr);
	ASSERT_TRUE(sequence);
	// The two samples of the edited import are the second and third samples of the whole import,
	// as the timestamp checks confirm.
	ASSERT_EQ(sequence->size(), 2) << "messages 2 and 3 in the dialog are two samples of the import";
	EXPECT_DOUBLE_EQ(sequence->timestamp(0), all->timestamp(1));
	EXPECT_DOUBLE_EQ(sequence->timestamp(1), all->timestamp(2));
	EXPECT_NEAR(sequence->matrix(0)(0, 3), 1000.0 + 4.0 + 100.0, 1e-6) << "the fifth update of the tool, tip 0.1 m beyond";
}

TEST_F(RichBag, TfDataThatCannotBeReadLeavesTheDialogsWithoutFrames)
{
	ROSBagReader reader(file);
	// The storage file is overwritten in place after opening (the MCAP reader opens it again
	// for every scan), then its bytes come back: the reader does not read it again for them.
	const auto bytes = bag_test::read_file(file);
	const auto overwrite = [&](const std::vector<uint8_t>& data)
	{
		std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
		out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
	};
	// Zeroing the file makes reading the TF data fail for the already open reader.
	overwrite(std::vector<uint8_t>(bytes.size(), 0));
	{
		// The row and the dialog share one reader, and one error in the log for both shows that
		// the failure is recorded once rather than once per widget.
		Log::CapturingSink log;
		QListWidget list;
		ROSBagItemWidget row(toolTfSpec(), &reader, &list, nullptr);
		EXPECT_EQ(row.form().comboBox_src->count(), 0);
		ROSBagItemEditDialog edit(toolTfSpec(), &reader, true, nullptr);
		EXPECT_EQ(edit.form().widget_trackingTrackingSource->form().comboBox_worldFrame->count(), 0);
		EXPECT_EQ(log.count("Could not read the TF data of the bag", Log::Error), 1u) << "said once for both dialogs";
	}
	// With the bytes back, a new widget on the same reader still gets no frames and no further
	// error, as the last check expects.
	overwrite(bytes);
	Log::CapturingSink log;
	ROSBagTrackingSourceWidget widget;
	widget.setReader(&reader);
	EXPECT_EQ(widget.form().comboBox_worldFrame->count(), 0);
	EXPECT_EQ(log.count("", Log::Error), 0u) << "neither read nor said again";
}

TEST_F(RichBag, RowsSummariseTheirSelectionAndResetItWithTheTopic)
{
	ROSBagReader reader(file);
	QListWidget list;
	ROSBagImportSpecification spec("/long/image_raw", ROSBagSelection());
	// The zero-based range {2, 9} is summarised as "Selected: 3 to 10".
	spec.selection.range = ROSBagSelection::IndexRange{2, 9};
	ROSBagItemWidget item(spec, &reader, &list, nullptr);
	EXPECT_EQ(item.form().label_type->text(), "Image Set");
	EXPECT_EQ(item.form().label_numMsgs->text(), "Selected: 3 to 10");
	// Changing the topic drops the range: the label falls back to the new topic's message count
	// and the spec has no index range.
	item.onTopicChanged("/cam/image_raw");
	EXPECT_EQ(item.form().label_numMsgs->text(), "Importing 3 messages");
	EXPECT_FALSE(item.importSpecification().selection.indexRange());

	ROSBagImportSpecification timed("/pose", ROSBagSelection());
	// Times are in nanoseconds: 61'000'000'000 ns is 61 s, shown as 01:01:000, and 62'500'000'000
	// ns is 62.5 s, shown as 01:02:500.
	timed.selection.range = ROSBagSelection::TimeRange{61'000'000'000LL, 62'500'000'000LL};
	ROSBagItemWidget poses(timed, &reader, &list, nullptr);
	EXPECT_EQ(poses.form().label_type->text(), "Tracking Sequence");
	EXPECT_EQ(poses.form().label_numMsgs->text(), "Selected: 01:01:000 to 01:02:500");

	// A camera_info topic is neither an image nor a tracking type.
	ROSBagItemWidget unsupported(ROSBagImportSpecification("/cam/camera_info", ROSBagSelection()), &reader, &list, nullptr);
	EXPECT_EQ(unsupported.form().label_type->text(), "Unsupported type");
}

TEST_F(RichBag, SelectionTimesMapBackToTheirOwnMessageNumbers)
{
	ROSBagReader reader(file);
	ROSBagSelectionWidget widget;
	widget.setReader(&reader);
	const auto& times = reader.topicMetadata().at("/long/image_raw").times;
	// With the topic's stamps, the full range is 1 to LongFrames with no skip, and message 1 shows
	// as time 00:00.
	widget.setRange(times);
	auto& ui = widget.form();
	EXPECT_EQ(ui.spinBox_first->value(), 1);
	EXPECT_EQ(ui.spinBox_last->value(), LongFrames);
	EXPECT_EQ(ui.spinBox_skip->value(), 0);
	EXPECT_EQ(ui.timeEdit_start->time(), QTime(0, 0));

	// Each message number shows its time, and that time gives the number back although
	// the time shown is cut to whole milliseconds.
	for (int n : {2, 3, 7, 11})
	{
		// For each number n: read the time it shows, reset to 1, then set that time; the number
		// must come back to n even though the time shown is cut to whole milliseconds.
		ui.spinBox_first->setValue(n);
		const QTime shown = ui.timeEdit_start->time();
		ui.spinBox_first->setValue(1);
		ui.timeEdit_start->setTime(shown);
		EXPECT_EQ(ui.spinBox_first->value(), n) << shown.toString("HH:mm:ss,zzz").toStdString();
	}
	// A time between two messages gives the earlier one.
	ui.timeEdit_start->setTime(QTime(0, 0).addMSecs(350));
	EXPECT_EQ(ui.spinBox_first->value(), 4);

	widget.setChecked(true);
	ui.spinBox_first->setValue(3);
	ui.spinBox_last->setValue(10);
	// The one-based 3 to 10 becomes the zero-based {2, 9}, and the skip is passed through as 1.
	ui.spinBox_skip->setValue(1);
	ROSBagSelection s = widget.selection();
	ASSERT_NE(s.indexRange(), nullptr);
	EXPECT_EQ(*s.indexRange(), (ROSBagSelection::IndexRange{2, 9}));
	EXPECT_EQ(s.skip.value(), 1ul);
	EXPECT_TRUE(widget.isValid());
	// A last message before the first makes the widget invalid.
	ui.spinBox_last->setValue(2);
	EXPECT_FALSE(widget.isValid());
	// Unchecked, the selection has no index range at all.
	widget.setChecked(false);
	EXPECT_FALSE(widget.selection().indexRange());

	// An index range without stamps looks up none.
	ROSBagSelectionWidget empty;
	// A widget without a reader has no stamps, yet setting an index range still checks the
	// selection group.
	ROSBagSelection range;
	range.range = ROSBagSelection::IndexRange{2, 4};
	empty.setSelection(range);
	EXPECT_TRUE(empty.form().groupBox_selection->isChecked());
}

TEST(BagItemEdit, EditAndOkKeepTheRangeWhenMessagesShareAMillisecond)
{
	// The bag starts with another topic; the first two images are 0.3 ms apart, both shown
	// at 00:00:00,500.
	bag_test::TempDir dir;
	const std::string path = (dir / "burst").string();
	{
		bag_test::RawBagWriter w(path, "mcap");
		w.addTopic("/early", "sensor_msgs/msg/Image");
		w.addTopic("/burst", "sensor_msgs/msg/Image");
		// The first /burst messages are at 500.1 ms and 500.4 ms after /early's message, both
		// shown as 00:00:00,500, followed by messages at 600 ms and 700 ms.
		const std::int64_t start = 50'000'000'000LL;
		w.write("/early", start, rosImage(start, 1));
		for (std::int64_t offset : {500'100'000LL, 500'400'000LL, 600'000'000LL, 700'000'000LL})
			w.write("/burst", start + offset, rosImage(start + offset, 1));
	}
	ROSBagReader reader(path);
	QListWidget list;
	// Each zero-based range, including ones that start or end on either of the two messages
	// sharing a millisecond, must come back unchanged after Edit and Ok, and Ok must be enabled.
	for (const auto& range : std::vector<ROSBagSelection::IndexRange>{{0, 3}, {0, 0}, {0, 1}, {1, 1}, {1, 3}, {2, 3}})
	{
		SCOPED_TRACE(std::to_string(range.first) + " to " + std::to_string(range.second));
		ROSBagImportSpecification spec("/burst", ROSBagSelection());
		spec.selection.range = range;
		spec.options = ROSBagImportSpecification::ImageImportOptions();
		ROSBagItemWidget item(spec, &reader, &list, nullptr);
		bool okEnabled = false;
		auto ran = whenModal<ROSBagItemEditDialog>(
		    [&](ROSBagItemEditDialog* d)
		    {
			    okEnabled = d->form().buttonBox->button(QDialogButtonBox::Ok)->isEnabled();
			    d->accept();
		    });
		// The click blocks until the watcher accepts the dialog; the values recorded inside are
		// read afterwards.
		item.form().pushButton_edit->click();
		ASSERT_TRUE(*ran);
		EXPECT_TRUE(okEnabled);
		const ROSBagImportSpecification edited = item.importSpecification();
		const auto* kept = edited.selection.indexRange();
		ASSERT_NE(kept, nullptr);
		EXPECT_EQ(*kept, range);
	}

	// Unchecked, the full range starts at the first message, not at the last one sharing its time.
	ROSBagSelectionWidget widget;
	widget.setReader(&reader);
	widget.setRange(reader.topicMetadata().at("/burst").times);
	EXPECT_EQ(widget.form().spinBox_first->value(), 1);
	EXPECT_EQ(widget.form().spinBox_last->value(), 4);
}

TEST(BagItemEdit, APoseRowKeepsTheTopicChosenInTheRowThroughEditAndOk)
{
	bag_test::TempDir dir;
	const std::string path = (dir / "poses").string();
	{
		bag_test::RawBagWriter w(path, "sqlite3");
		w.addTopic("/arm/pose", "geometry_msgs/msg/PoseStamped");
		w.addTopic("/probe/pose", "geometry_msgs/msg/PoseStamped");
		geometry_msgs::msg::PoseStamped pose;
		pose.pose.orientation.w = 1.0;
		for (int i = 0; i < 3; ++i)
			w.write("/arm/pose", 1'000'000'000LL * (i + 1), pose);
		for (int i = 0; i < 2; ++i)
			w.write("/probe/pose", 1'000'000'000LL * (i + 1) + 500, pose);
	}
	ROSBagReader reader(path);
	QListWidget list;
	// An instrument named after its topic follows the topic; a name the user typed stays.
	for (const auto& [name, expectedName] : std::vector<std::pair<std::string, std::string>>{
	         {"/arm/pose", "/probe/pose"}, {"needle", "needle"}})
	{
		SCOPED_TRACE(name);
		ROSBagImportSpecification::TrackingImportOptions options;
		options.trackingInstrumentName = name;
		options.trackingSource = std::string("/arm/pose");
		ROSBagImportSpecification spec("/arm/pose", ROSBagSelection());
		spec.options = options;
		ROSBagItemWidget item(spec, &reader, &list, nullptr);
		// The topic is changed in the row itself before Edit; the dialog must open on it, and Ok
		// must not bring back the old topic.
		item.form().comboBox_topic->setCurrentText("/probe/pose");
		ASSERT_EQ(item.importSpecification().selectedTopic.value(), "/probe/pose");

		auto ran = whenModal<ROSBagItemEditDialog>([](ROSBagItemEditDialog* d) { d->accept(); });
		item.form().pushButton_edit->click();
		ASSERT_TRUE(*ran);
		const ROSBagImportSpecification edited = item.importSpecification();
		EXPECT_EQ(edited.selectedTopic.value(), "/probe/pose");
		const auto* tracking = std::get_if<ROSBagImportSpecification::TrackingImportOptions>(&edited.options);
		ASSERT_NE(tracking, nullptr);
		ASSERT_TRUE(std::holds_alternative<std::string>(tracking->trackingSource));
		EXPECT_EQ(std::get<std::string>(tracking->trackingSource), "/probe/pose");
		EXPECT_EQ(tracking->trackingInstrumentName.value(), expectedName);
		EXPECT_EQ(item.form().comboBox_topic->currentText(), "/probe/pose");
		EXPECT_EQ(item.form().label_numMsgs->text(), "Importing 2 messages");
	}
}

TEST_F(RichBag, TrackingSourceListsFramesEdgesAndTopics)
{
	ROSBagReader reader(file);
	ROSBagTrackingSourceWidget widget;
	widget.setReader(&reader);
	auto& ui = widget.form();
	// The four frames list "base" first and "world" last; by default the world is "base" and the
	// instrument is "tool".
	ASSERT_EQ(ui.comboBox_worldFrame->count(), 4);
	EXPECT_EQ(ui.comboBox_worldFrame->itemText(0), "base");
	EXPECT_EQ(ui.comboBox_worldFrame->itemText(3), "world");
	EXPECT_EQ(ui.comboBox_worldFrame->currentText(), "base");
	EXPECT_EQ(ui.comboBox_instrFrame->currentText(), "tool");
	// Only the two edges that change over time are offered as triggers.
	ASSERT_EQ(ui.comboBox_triggerTransform->count(), 2) << "static edges are not offered";
	EXPECT_EQ(ui.comboBox_triggerTransform->itemText(0), "tool -> base");
	EXPECT_EQ(ui.comboBox_triggerTransform->itemText(1), "tool_tip -> tool");
	EXPECT_EQ(ui.comboBox_trackingSource->currentText(), "tf");
	EXPECT_EQ(ui.lineEdit_trackingInstrument->text(), "tool");
	auto value = widget.currentValue();
	ASSERT_TRUE(value);
	// The triggering transform "tool -> base" splits into origin "tool" and destination "base".
	const auto& tf = std::get<ROSBagTfSelection>(value->trackingSource);
	EXPECT_EQ(tf.triggeringTransform.originFrameId.value(), "tool");
	EXPECT_EQ(tf.triggeringTransform.destFrameId.value(), "base");
	EXPECT_TRUE(widget.validate());

	// A name the user typed survives frame changes; a frame name follows them.
	ui.lineEdit_trackingInstrument->setText("probe");
	ui.comboBox_instrFrame->setCurrentText("world");
	EXPECT_EQ(ui.lineEdit_trackingInstrument->text(), "probe");
	ui.lineEdit_trackingInstrument->setText("base");
	ui.comboBox_instrFrame->setCurrentText("tool");
	EXPECT_EQ(ui.lineEdit_trackingInstrument->text(), "tool");

	// A second reader replaces the lists instead of adding to them.
	bag_test::TempDir other;
	const std::string plain = (other / "plain.db3").string();
	writeCameraBag(plain);
	ROSBagReader plainReader(plain);
	// The camera bag has no TF frames and one pose topic, so the source switches to "Topic" and
	// the stacked widget shows its second page.
	widget.setReader(&plainReader);
	EXPECT_EQ(ui.comboBox_worldFrame->count(), 0);
	EXPECT_EQ(ui.comboBox_trackingTopic->count(), 1);
	EXPECT_EQ(ui.comboBox_trackingSource->currentText(), "Topic");
	EXPECT_EQ(ui.stackedWidget_trackingSource->currentIndex(), 1);

	// A fresh widget takes the instrument name from the first pose topic; forced to "tf" with no
	// edges, it has no triggering transform and gives no value.
	ROSBagTrackingSourceWidget fresh;
	fresh.setReader(&plainReader);
	EXPECT_EQ(fresh.form().lineEdit_trackingInstrument->text(), "/pose") << "the name comes from the first pose topic";
	fresh.form().comboBox_trackingSource->setCurrentText("tf");
	EXPECT_FALSE(fresh.currentValue()) << "no triggering transform to split";
}

// The controller --------------------------------------------------------------------------

namespace
{
	// The window is declared first, so it is built before the application controller that receives
	// its address, and destroyed after it.
	struct ControllerRun
	{
		QMainWindow window;
		ApplicationController application{&window};
	};

	// Runs a controller until it asks to close, pumping events for at most 20000 ms; any modal
	// dialog must be handled by a watcher armed before this call.
	void runController(ROSBagIoController& controller)
	{
		bool finished = false;
		controller.closeRequested.connect([&](bool) { finished = true; });
		controller.init();
		QElapsedTimer t;
		t.start();
		while (!finished && t.elapsed() < 20000)
			QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
		EXPECT_TRUE(finished);
	}
} // namespace

TEST_F(RichBag, ControllerLoadsTheRowsIntoTheDataModel)
{
	ControllerRun run;
	ROSBagIoAlgorithm algorithm;
	algorithm.setLocation(file);
	algorithm.setFactoryInfo({"ROS.ROSBag", "ROS Bag", {}});
	ROSBagIoController controller(&algorithm, false);
	EXPECT_EQ(controller.nameFilters(), "ROS Bag (*.db3 *.mcap);;All files (*)");
	// The watcher is armed before runController, because init opens the loader; it adds an image
	// row and a tracking row with a topic source, then accepts.
	whenModal<ROSBagLoaderDialog>(
	    [](ROSBagLoaderDialog* loader)
	    {
		    loader->onLoadFile();
		    addRow(*loader, [](ROSBagItemEditDialog* d) { setComboIfNotEmpty(d->form().comboBox_imageTopic, "/cam/image_raw", false); });
		    addRow(*loader,
		           [](ROSBagItemEditDialog* d)
		           {
			           setComboIfNotEmpty(d->form().comboBox_dataType, "Tracking", false);
			           setComboIfNotEmpty(d->form().widget_trackingTrackingSource->form().comboBox_trackingSource, "Topic", false);
		           });
		    loader->accept();
	    });
	// The default answer is Yes; any box at all fails the test, and the join shows what was said.
	MessageBoxes boxes;
	runController(controller);
	EXPECT_TRUE(boxes.shown.isEmpty()) << boxes.shown.join(";").toStdString();
	// The data model holds one item per row, in row order: the images first, then the poses.
	ASSERT_EQ(run.application.dataModel().size(), 2);
	auto* images = dynamic_cast<SharedImageSet*>(run.application.dataModel().item(0));
	ASSERT_NE(images, nullptr);
	EXPECT_EQ(images->size(), ShortFrames);
	EXPECT_NE(images->components().get<CameraCalibrationDataComponent>(), nullptr);
	auto* poses = dynamic_cast<TrackingSequence*>(run.application.dataModel().item(1));
	ASSERT_NE(poses, nullptr);
	EXPECT_EQ(poses->size(), RichPoses);
	// The loader closed with accept, and the controller reports that it kept the data.
	EXPECT_TRUE(controller.lastCloseKeptData());
}

TEST_F(RichBag, ControllerHandsReplayStreamsToTheDataModel)
{
	ControllerRun run;
	// The seekable stream algorithm turns an image row into a SeekableImageStream instead of an
	// image set.
	ROSBagSeekableStreamIoAlgorithm algorithm;
	algorithm.setLocation(file);
	ROSBagIoController controller(&algorithm, false);
	whenModal<ROSBagLoaderDialog>(
	    [](ROSBagLoaderDialog* loader)
	    {
		    loader->onLoadFile();
		    addRow(*loader, [](ROSBagItemEditDialog* d) { setComboIfNotEmpty(d->form().comboBox_imageTopic, "/long/image_raw", false); });
		    loader->accept();
	    });
	MessageBoxes boxes;
	runController(controller);
	EXPECT_TRUE(boxes.shown.isEmpty());
	ASSERT_EQ(run.application.dataModel().size(), 1);
	auto* stream = dynamic_cast<SeekableImageStream*>(run.application.dataModel().item(0));
	ASSERT_NE(stream, nullptr);
	EXPECT_EQ(stream->seekable()->size(), static_cast<std::uint64_t>(LongFrames));
}

TEST_F(RichBag, ControllerReportsFailuresAndCancels)
{
	{
		// Cancel: nothing computed, no message; the algorithm keeps the dialog's rows.
		ControllerRun run;
		ROSBagIoAlgorithm algorithm;
		algorithm.setLocation(file);
		ROSBagIoController controller(&algorithm, false);
		// Rejecting the loader computes nothing and shows no message.
		whenModal<ROSBagLoaderDialog>([](ROSBagLoaderDialog* loader) { loader->reject(); });
		MessageBoxes boxes;
		runController(controller);
		EXPECT_TRUE(boxes.shown.isEmpty());
		EXPECT_EQ(run.application.dataModel().size(), 0);
		EXPECT_TRUE(controller.lastCloseKeptData()) << "the path field held text";
	}
	{
		// The bag vanishes between the dialog and the load.
		ControllerRun run;
		ROSBagIoAlgorithm algorithm;
		const auto copyFolder = dir / "copy";
		// A separate sqlite3 copy is used so that deleting it leaves the fixture's bag intact for
		// other checks.
		const std::string copy = writeRichBag(copyFolder, "sqlite3");
		algorithm.setLocation(copy);
		ROSBagIoController controller(&algorithm, false);
		whenModal<ROSBagLoaderDialog>(
		    [copyFolder](ROSBagLoaderDialog* loader)
		    {
			    loader->onLoadFile();
			    // An empty edit keeps the dialog's defaults, which still make one row.
			    addRow(*loader, [](ROSBagItemEditDialog*) {});
			    ASSERT_EQ(loader->selectedTopics().size(), 1u);
			    // The folder is deleted after the rows are chosen but before accept, so the load
			    // itself fails with a single message.
			    std::filesystem::remove_all(copyFolder);
			    loader->accept();
		    });
		MessageBoxes boxes;
		runController(controller);
		ASSERT_EQ(boxes.shown.size(), 1);
		EXPECT_EQ(boxes.shown[0], "Load data|Could not load data");
		EXPECT_EQ(run.application.dataModel().size(), 0);
	}
}

TEST(BagControllerSave, SavesThroughTheFileDialogAndReportsFailure)
{
	bag_test::TempDir dir;
	// The data list holds a raw pointer; images keeps ownership and outlives every algorithm
	// below.
	auto images = frames();
	images->setName("camera");
	DataList data;
	data.add(images.get());
	const std::string path = (dir / "saved.mcap").string();
	QtHelpers::FileDialogRequest request;
	// Every save dialog is answered with the same path, so the second attempt finds the bag
	// already there.
	auto previous = QtHelpers::setFileDialogHook(
	    [&](const QtHelpers::FileDialogRequest& r)
	    {
		    request = r;
		    return QString::fromStdString(path);
	    });
	// Both attempts must send the same request; only the result differs: a readable bag with a
	// "/camera" topic first, then one failure message.
	for (int attempt = 0; attempt < 2; ++attempt)
	{
		ControllerRun run;
		ROSBagIoAlgorithm algorithm(data);
		algorithm.setFactoryInfo({"ROS.ROSBag", "ROS Bag", {}});
		ROSBagIoController controller(&algorithm, false);
		MessageBoxes boxes;
		runController(controller);
		EXPECT_EQ(request.kind, QtHelpers::FileDialogRequest::SaveFile);
		EXPECT_EQ(request.settingsKey, "ROSBagIoController/ROS Bag/saveFile");
		EXPECT_EQ(request.caption, "Save data");
		EXPECT_EQ(request.selectedFilter, "ROS Bag (*.db3 *.mcap)");
		EXPECT_EQ(request.extraWidget, nullptr) << "no user options, no widget";
		if (attempt == 0)
		{
			EXPECT_TRUE(boxes.shown.isEmpty());
			ROSBagReader reader(path);
			EXPECT_EQ(reader.topicMetadata().count("/camera"), 1u);
		}
		else
		{
			// The bag exists now: the writer's refusal becomes a message, not a crash.
			ASSERT_EQ(boxes.shown.size(), 1);
			EXPECT_EQ(boxes.shown[0], "Save data|Could not save data");
		}
	}
	// A hook that returns an empty string acts as a cancelled save: no message, and the controller
	// reports that it did not keep the data.
	QtHelpers::setFileDialogHook([](const QtHelpers::FileDialogRequest&) { return QString(); });
	{
		ControllerRun run;
		ROSBagIoAlgorithm algorithm(data);
		ROSBagIoController controller(&algorithm, false);
		MessageBoxes boxes;
		runController(controller);
		EXPECT_TRUE(boxes.shown.isEmpty());
		EXPECT_FALSE(controller.lastCloseKeptData()) << "a cancelled save";
	}
	QtHelpers::setFileDialogHook(previous);
}

TEST(BagControllerSave, ASaveThatLeavesImagesOutIsReportedAsFailed)
{
	bag_test::TempDir dir;
	// Two channels have no ROS encoding: the save writes the rest and says it failed.
	auto images = std::make_unique<SharedImageSet>();
	// One 4 x 4 unsigned-byte image with two channels, written to a fresh path.
	images->add(MemImage::create(ImageDescriptor(PixelType::UByte, 4, 4, 1, 2)));
	images->setName("flow");
	DataList data;
	data.add(images.get());
	const QString path = QString::fromStdString((dir / "flow.mcap").string());
	auto previous = QtHelpers::setFileDialogHook([&](const QtHelpers::FileDialogRequest&) { return path; });
	{
		ControllerRun run;
		ROSBagIoAlgorithm algorithm(data);
		ROSBagIoController controller(&algorithm, false);
		MessageBoxes boxes;
		runController(controller);
		// The algorithm's status is 1 and exactly one failure message is shown, although the rest
		// of the data is written.
		EXPECT_EQ(algorithm.status(), 1);
		EXPECT_EQ(boxes.shown, QStringList{"Save data|Could not save data"});
	}
	QtHelpers::setFileDialogHook(previous);
}

TEST(BagControllerFactory, EveryBagAlgorithmGetsTheBagController)
{
	ROSControllerFactory factory;
	ROSBagIoAlgorithm load;
	ROSBagSeekableStreamIoAlgorithm replay;
	ROSBagInterlacedImageStreamIoAlgorithm stereo;
	for (Algorithm* a : std::initializer_list<Algorithm*>{&load, &replay, &stereo})
	{
		// The factory's result is owned by the unique_ptr; each of the three bag algorithms must
		// get a ROSBagIoController whose only location, which is also the preferred one, is 0.
		std::unique_ptr<AlgorithmController> controller(factory.create(a));
		auto* bag = dynamic_cast<ROSBagIoController*>(controller.get());
		ASSERT_NE(bag, nullptr);
		EXPECT_EQ(bag->supportedLocations(), std::vector<int>{0});
		EXPECT_EQ(bag->preferredLocation(), 0);
	}
}
