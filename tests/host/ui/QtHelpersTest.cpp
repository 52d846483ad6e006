/*
 * Checks the shared Qt helpers and the thumbnail renderer. File dialogs are tested through a hook
 * that records each FileDialogRequest and returns a chosen answer, together with the folder
 * remembered for each settings key. setSilent, the multi-size icon and ThumbnailManager's
 * rendering of an image set are checked on plain widgets and images.
 */
#include "QtTestEnvironment.h"

#include <Tessaryn/Data/SharedImageSet.h>
#include <Tessaryn/Gui/QtHelpers.h>
#include <Tessaryn/Gui/ThumbnailManager.h>

#include <QSignalSpy>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <set>

using namespace Tessaryn;

namespace UiTest
{
	TEST(QtHelpers, FileDialogsGoThroughTheHookAndRememberTheFolder)
	{
		PrivateSettings settings;
		std::vector<QtHelpers::FileDialogRequest> requests;
		QString answer = "/data/bags/run1.mcap";
		auto previous = QtHelpers::setFileDialogHook([&](const QtHelpers::FileDialogRequest& r) {
			requests.push_back(r);
			return answer;
		});
		QWidget extra;
		const QString key = "ROSBagIoController/ROS Bag/saveFile";
		const QString filter = "ROS Bag (*.db3 *.mcap);;All files (*)";
		// Every optional argument is passed so that each can be seen unchanged in the request; the
		// start directory is empty because nothing is remembered yet for this key.
		EXPECT_EQ(QtHelpers::getSaveFilename(nullptr, key, "Save data", filter, "ROS Bag (*.db3 *.mcap)", "", &extra, ""), answer);
		ASSERT_EQ(requests.size(), 1u);
		EXPECT_EQ(requests[0].kind, QtHelpers::FileDialogRequest::SaveFile);
		EXPECT_EQ(requests[0].settingsKey, key);
		EXPECT_EQ(requests[0].filter, filter);
		EXPECT_EQ(requests[0].selectedFilter, "ROS Bag (*.db3 *.mcap)");
		EXPECT_EQ(requests[0].extraWidget, &extra);
		EXPECT_TRUE(requests[0].directory.isEmpty());

		// The next dialog under the same key starts in the folder of the last choice.
		answer.clear();
		// The earlier answer /data/bags/run1.mcap is remembered as its folder /data/bags, and this
		// call's empty answer acts as a cancel.
		EXPECT_TRUE(QtHelpers::getSaveFilename(nullptr, key, "Save data", filter).isEmpty());
		EXPECT_EQ(requests[1].directory, "/data/bags");
		// A cancel remembers nothing; a caller's start folder wins.
		EXPECT_EQ(QtHelpers::rememberedDirectory(key), "/data/bags");
		// An explicit start path overrides the remembered folder and is passed on as given, file
		// name included.
		QtHelpers::getOpenFilename(nullptr, key, "Load data", filter, {}, "/elsewhere/file.db3");
		EXPECT_EQ(requests[2].directory, "/elsewhere/file.db3");
		EXPECT_EQ(requests[2].kind, QtHelpers::FileDialogRequest::OpenFile);
		// Folders are remembered per key, so an unused key has none.
		EXPECT_TRUE(QtHelpers::rememberedDirectory("other/key").isEmpty());

		QtHelpers::setFileDialogHook(previous);
	}

	TEST(QtHelpers, SetSilentChangesTheValueWithoutSignals)
	{
		QSpinBox box;
		box.setRange(1, 100);
		QSignalSpy spy(&box, qOverload<int>(&QSpinBox::valueChanged));
		QtHelpers::setSilent(&box, 42);
		EXPECT_EQ(box.value(), 42);
		// 0 lies below the range 1 to 100, so the value clamps to 1, and still no signal is
		// emitted.
		QtHelpers::setSilent(&box, 0);
		EXPECT_EQ(box.value(), 1) << "the box still clamps";
		EXPECT_EQ(spy.count(), 0);
		box.setValue(5);
		EXPECT_EQ(spy.count(), 1) << "signals are back afterwards";
	}

	TEST(QtHelpers, MultiSizeIconHasEverySizeAndIsNotBlank)
	{
		const QIcon icon = QtHelpers::generateMultiSizeIcon("IconTrackingSequence.png");
		ASSERT_FALSE(icon.isNull());
		// More than two distinct colours at each size rules out a blank or two-tone pixmap.
		for (int size : {16, 32, 64})
		{
			const QImage image = icon.pixmap(size, size).toImage();
			ASSERT_EQ(image.width(), size);
			std::set<QRgb> colours;
			for (int y = 0; y < image.height(); ++y)
				for (int x = 0; x < image.width(); ++x)
					colours.insert(image.pixel(x, y));
			EXPECT_GT(colours.size(), 2u) << size;
		}
	}
}

namespace UiTest
{
	TEST(ThumbnailManager, RendersTheFirstImageScaledAndCentred)
	{
		SharedImageSet set;
		// Both an empty set and a null set yield a null image.
		EXPECT_TRUE(ThumbnailManager::instance()->renderThumbnail(set, QSize(64, 64), Eigen::Vector4f::Zero()).isNull());
		EXPECT_TRUE(ThumbnailManager::instance()->renderThumbnail(nullptr, QSize(64, 64), Eigen::Vector4f::Zero()).isNull());

		// 8 x 4 float image: left half 10, right half 1000 (stretched to black and white).
		auto image = MemImage::create(ImageDescriptor(PixelType::Float, 8, 4, 1, 1));
		for (int y = 0; y < 4; ++y)
			for (int x = 0; x < 8; ++x)
				image->typedData<float>()[y * 8 + x] = x < 4 ? 10.f : 1000.f;
		set.add(std::move(image));
		// A second image is added so the check shows that only the first one is drawn.
		set.add(MemImage::create(ImageDescriptor(PixelType::UByte, 2, 2, 1, 1)));

		// The 8 x 4 image is twice as wide as it is tall, so fitted into 64 x 64 it covers 64 x
		// 32, centred vertically. Rows 0 to 15 and 48 to 63 stay transparent. Pixel (32, 2) falls
		// in the top band, (4, 32) in the dark left half and (60, 32) in the bright right half.
		const QImage thumb = ThumbnailManager::instance()->renderThumbnail(set, QSize(64, 64), Eigen::Vector4f::Zero());
		ASSERT_EQ(thumb.size(), QSize(64, 64));
		EXPECT_EQ(qAlpha(thumb.pixel(32, 2)), 0) << "above the wide image: the transparent background";
		EXPECT_LT(qGray(thumb.pixel(4, 32)), 30);
		EXPECT_GT(qGray(thumb.pixel(60, 32)), 225);
		EXPECT_EQ(qAlpha(thumb.pixel(60, 32)), 255);
	}
}
