#pragma once
// One row of the bag loader: a topic to import, with a preview, a summary of the messages
// taken, and the topic or TF frames editable in place.
#include "bag/ROSBagImportSpecification.h"

#include <QImage>
#include <QWidget>

#include <memory>

class Ui_ROSBagItemWidget;
class QListWidget;

namespace Tessaryn::ROS
{
	class ROSBagReader;

	class ROSBagItemWidget : public QWidget
	{
		Q_OBJECT
	public:
		enum Kind
		{
			Image = 0,
			Tracking = 1,
			Unsupported = 2
		};

		ROSBagItemWidget(ROSBagImportSpecification spec, ROSBagReader* reader, QListWidget* parent, std::unique_ptr<QImage> preview);
		~ROSBagItemWidget() override;

		ROSBagImportSpecification importSpecification() const { return m_spec; }
		Kind kind() const { return m_kind; }
		void updateUi();
		Ui_ROSBagItemWidget& form() const { return *m_ui; }

	public slots:
		void onEdit();
		void onTopicChanged(const QString& text);

	private:
		std::unique_ptr<Ui_ROSBagItemWidget> m_ui;
		ROSBagImportSpecification m_spec;
		ROSBagReader* m_reader;
		Kind m_kind = Unsupported;
		std::unique_ptr<QImage> m_preview;
	};
} // namespace Tessaryn::ROS
