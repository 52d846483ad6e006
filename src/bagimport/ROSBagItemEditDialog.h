#pragma once
// Creates the specification of a new loader row, or edits that of an existing one.
#include "bag/ROSBagImportSpecification.h"

#include <QDialog>

#include <memory>
#include <optional>
#include <string>
#include <unordered_set>

class Ui_ROSBagItemEditDialog;
class QComboBox;

namespace Tessaryn::ROS
{
	class ROSBagReader;

	/// Makes `text` the box's current entry (an empty or unlisted text changes nothing), with
	/// the box's signals blocked meanwhile when `blockSignals` is set.
	void setComboIfNotEmpty(QComboBox* box, const std::string& text, bool blockSignals);

	class ROSBagItemEditDialog : public QDialog
	{
		Q_OBJECT
	public:
		enum DataType
		{
			Image = 0,
			Tracking = 1,
			Unknown = 2
		};

		/// `lockDataType`: an existing row is edited, its data type stays.
		ROSBagItemEditDialog(const ROSBagImportSpecification& spec, ROSBagReader* reader, bool lockDataType, QWidget* parent);
		~ROSBagItemEditDialog() override;

		/// The edited specification; none while the input is not valid.
		std::optional<ROSBagImportSpecification> importSpecification();
		DataType currentDataType() const;
		std::string currentTopic() const;
		void populateComboBoxes();
		void applyImportSpecification(const ROSBagImportSpecification& spec);
		void updateSelectionMaximum();
		void updateUi();
		Ui_ROSBagItemEditDialog& form() const { return *m_ui; }

	public slots:
		void onDataTypeChanged(const QString& text);
		bool validate();

	private:
		bool m_lockDataType;
		ROSBagReader* m_reader;
		std::unordered_set<std::string> m_trackingTopics;
		std::unordered_set<std::string> m_imageTopics;
		std::unique_ptr<Ui_ROSBagItemEditDialog> m_ui;
	};
} // namespace Tessaryn::ROS
