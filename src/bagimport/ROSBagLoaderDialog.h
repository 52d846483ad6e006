#pragma once
// The dialog in which the user opens a bag and lists the topics to import from it.
#include "bag/ROSBagImportSpecification.h"

#include <QDialog>

#include <memory>
#include <string>
#include <vector>

class Ui_ROSBagLoaderDialog;

namespace Tessaryn
{
	class PropertiesWidget;
}

namespace Tessaryn::ROS
{
	class ROSBagIoAlgorithm;
	class ROSBagReader;

	class ROSBagLoaderDialog : public QDialog
	{
		Q_OBJECT
	public:
		ROSBagLoaderDialog(const std::string& path, const std::string& filter, ROSBagIoAlgorithm* algorithm, PropertiesWidget* userOptions,
		                   QWidget* parent);
		~ROSBagLoaderDialog() override;

		/// One specification per row, top to bottom.
		std::vector<ROSBagImportSpecification> selectedTopics() const;
		/// The bag the rows were made for: the path of the open bag, or, with no bag open,
		/// the text of the path field.
		std::string location() const;
		ROSBagReader* reader() const { return m_reader.get(); }
		Ui_ROSBagLoaderDialog& form() const { return *m_ui; }

	public slots:
		void onLoadPath();
		void onLoadFile();
		void onAddTopic();
		void onRemoveTopic();
		void onSelectTopic();
		void onItemChanged();

	private:
		/// Adds a row for `spec` with its preview.
		void addRow(const ROSBagImportSpecification& spec);

		std::unique_ptr<Ui_ROSBagLoaderDialog> m_ui;
		std::unique_ptr<ROSBagReader> m_reader;
		std::string m_openedPath;
		ROSBagIoAlgorithm* m_algorithm;
		PropertiesWidget* m_userOptions;
		std::string m_filter;
	};
} // namespace Tessaryn::ROS
