/*
 * Lets the user open a bag, build a list of import rows from it, and hand those rows back to the
 * caller. onLoadFile opens a reader for the path in the path field, after asking to clear any
 * existing rows. onAddTopic runs the item edit dialog against that reader and appends a row with a
 * preview. selectedTopics and location give the caller the row specifications and the path of the
 * bag that was opened. onItemChanged runs after each change and keeps the OK and remove buttons in
 * step with the rows and the reader. The dialog owns the reader, and each row holds a raw pointer
 * to it.
 */
#include "bagimport/ROSBagLoaderDialog.h"

#include "bag/ROSBagConversionRegistry.h"
#include "bag/ROSBagReader.h"
#include "bagimport/ROSBagIoAlgorithm.h"
#include "bagimport/ROSBagItemEditDialog.h"
#include "bagimport/ROSBagItemWidget.h"
#include "ui_ROSBagLoaderDialog.h"

#include <Tessaryn/Core/Log.h>
#include <Tessaryn/Gui/MessageBoxes.h>
#include <Tessaryn/Gui/PropertiesWidget.h>
#include <Tessaryn/Gui/QtHelpers.h>
#include <Tessaryn/Gui/ThumbnailManager.h>
#include <Tessaryn/Util/Filesystem.h>

#include <QPushButton>

namespace Tessaryn::ROS
{
	ROSBagLoaderDialog::ROSBagLoaderDialog(const std::string& path, const std::string& filter, ROSBagIoAlgorithm* algorithm,
	                                       PropertiesWidget* userOptions, QWidget* parent)
	    : QDialog(parent), m_ui(std::make_unique<Ui_ROSBagLoaderDialog>()), m_algorithm(algorithm), m_userOptions(userOptions),
	      m_filter(filter)
	{
		m_ui->setupUi(this);
		setModal(true);
		// Window-modal: only the parent window hierarchy is blocked while the dialog is open.
		setWindowModality(Qt::WindowModal);
		connect(m_ui->buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
		connect(m_ui->buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
		connect(m_ui->toolButton_pathExplorer, &QToolButton::clicked, this, &ROSBagLoaderDialog::onLoadPath);
		connect(m_ui->pushButton_load, &QPushButton::clicked, this, &ROSBagLoaderDialog::onLoadFile);
		connect(m_ui->toolButton_add, &QToolButton::clicked, this, &ROSBagLoaderDialog::onAddTopic);
		connect(m_ui->toolButton_remove, &QToolButton::clicked, this, &ROSBagLoaderDialog::onRemoveTopic);
		connect(m_ui->listWidget, &QListWidget::itemSelectionChanged, this, &ROSBagLoaderDialog::onSelectTopic);
		connect(m_ui->lineEdit_bagPath, &QLineEdit::textChanged, this,
		        [this](const QString& text) { m_ui->pushButton_load->setEnabled(!text.isEmpty()); });
		m_ui->lineEdit_bagPath->setText(QString::fromStdString(path));
		// Set again because setText on an already empty field emits no textChanged.
		m_ui->pushButton_load->setEnabled(!m_ui->lineEdit_bagPath->text().isEmpty());
		// No reader exists yet, so OK starts disabled.
		onItemChanged();
	}

	ROSBagLoaderDialog::~ROSBagLoaderDialog()
	{
		// Rows point at the reader: they go first.
		m_ui->listWidget->clear();
	}

	std::vector<ROSBagImportSpecification> ROSBagLoaderDialog::selectedTopics() const
	{
		std::vector<ROSBagImportSpecification> specs;
		// Items without a row widget are skipped.
		for (int i = 0; i < m_ui->listWidget->count(); ++i)
			if (auto* row = dynamic_cast<ROSBagItemWidget*>(m_ui->listWidget->itemWidget(m_ui->listWidget->item(i))))
				specs.push_back(row->importSpecification());
		return specs;
	}

	std::string ROSBagLoaderDialog::location() const
	{
		// The rows were made for the bag that is open, whatever the path field says now.
		if (m_reader)
			return m_openedPath;
		return m_ui->lineEdit_bagPath->text().toStdString();
	}

	void ROSBagLoaderDialog::onLoadPath()
	{
		const QString name = m_algorithm ? QString::fromStdString(m_algorithm->factoryInfo().name) : QString();
		// The settings key matches the one the controller's save dialog builds from the same name,
		// with openFile in place of saveFile.
		const QString file =
		    QtHelpers::getOpenFilename(parentWidget(), QString("ROSBagIoController/%1/openFile").arg(name), tr("Load data"),
		                               QString::fromStdString(m_filter), QString(), m_ui->lineEdit_bagPath->text(), m_userOptions);
		if (!file.isEmpty())
			m_ui->lineEdit_bagPath->setText(file);
	}

	void ROSBagLoaderDialog::onLoadFile()
	{
		const std::string path = m_ui->lineEdit_bagPath->text().toStdString();
		// Existing rows point at the current reader, so they are cleared before a new bag can
		// replace it; declining keeps both the rows and the reader.
		if (m_ui->listWidget->count() > 0)
		{
			if (QtHelpers::question(this, tr("Loading new file"), tr("The current selection will be cleared.\nDo you want to continue?"),
			                        QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
				return;
			m_ui->listWidget->clear();
		}
		QString status;
		const Filesystem::Path p(path);
		if (!p.exists())
			status = "The filepath doesn't exists";
		else if (isBagPath(p))
		{
			try
			{
				// The reader is built in a local first, so if opening it or reading its topics
				// throws, the previous reader, path and add button stay as they were.
				auto reader = std::make_unique<ROSBagReader>(path);
				const size_t topics = reader->topicMetadata().size();
				m_reader = std::move(reader);
				m_openedPath = path;
				// Topics can be added only when the bag has at least one topic.
				m_ui->toolButton_add->setEnabled(topics > 0);
				status = QString("Loaded %1 topics, select some to load data").arg(topics);
			}
			catch (...)
			{
				status = "There was an error reading the ROSBag file";
			}
		}
		else
			status = "The filepath doesn't correspond with a ROSBag file (.db3 or .mcap)";
		m_ui->label_loadingStatus->setText(status);
		// Even after a successful load, OK stays disabled until a row is added.
		onItemChanged();
	}

	void ROSBagLoaderDialog::addRow(const ROSBagImportSpecification& spec)
	{
		std::unique_ptr<QImage> preview;
		// Only topics of a supported image type get a preview.
		const auto imageTopics =
		    m_reader->topicsOfTypeAmong(ROSBagConversionRegistry::instance().getSupportedROSTypesForKind(Data::ImageSet));
		if (imageTopics.count(spec.selectedTopic))
		{
			// A frame that cannot be read or decoded costs the preview, never the row.
			try
			{
				// The preview is frame 0 of the row's selection, rendered as a 64 by 64 thumbnail.
				auto source = m_reader->sharedImageSetSeekable(spec.selectedTopic, spec.selection);
				if (source && source->size() > 0)
					if (auto frame = source->get(0))
						preview = std::make_unique<QImage>(
						    ThumbnailManager::instance()->renderThumbnail(*frame, QSize(64, 64), Eigen::Vector4f::Zero()));
			}
			catch (const std::exception& e)
			{
				Log::log(Log::Error, "ROSBagLoaderDialog",
				         "Could not read a preview of " + std::string(spec.selectedTopic) + ": " + e.what());
				// A failed preview is dropped, so the row falls back to the tracking icon.
				preview.reset();
			}
		}
		auto* row = new ROSBagItemWidget(spec, m_reader.get(), m_ui->listWidget, std::move(preview));
		auto* item = new QListWidgetItem();
		// The item takes the row's size hint so the whole row is visible.
		item->setSizeHint(row->sizeHint());
		m_ui->listWidget->addItem(item);
		m_ui->listWidget->setItemWidget(item, row);
	}

	void ROSBagLoaderDialog::onAddTopic()
	{
		// The edit dialog and the row read the bag (its TF data, a preview frame): a bag that
		// fails there costs this row, never the dialog.
		try
		{
			// A new row starts with an empty topic and selection, and its data type can be chosen
			// freely.
			ROSBagItemEditDialog dialog(ROSBagImportSpecification(std::string(), ROSBagSelection()), m_reader.get(), false, this);
			if (dialog.exec() == QDialog::Accepted)
				if (auto spec = dialog.importSpecification(); spec && m_reader)
					addRow(*spec);
		}
		catch (const std::exception& e)
		{
			Log::log(Log::Error, "ROSBagLoaderDialog", std::string("Could not add the topic: ") + e.what());
			QtHelpers::warning(this, tr("Add topic"), tr("Could not read the topic from the ROSBag file"));
		}
		// Runs after every outcome, including a caught exception.
		onItemChanged();
	}

	void ROSBagLoaderDialog::onRemoveTopic()
	{
		// Removes the current row, if there is one; otherwise only the buttons are refreshed.
		if (QListWidgetItem* item = m_ui->listWidget->currentItem())
		{
			QWidget* row = m_ui->listWidget->itemWidget(item);
			m_ui->listWidget->removeItemWidget(item);
			delete row;
			delete item;
		}
		onItemChanged();
	}

	void ROSBagLoaderDialog::onSelectTopic()
	{
		// Remove is enabled only while a row is current.
		m_ui->toolButton_remove->setEnabled(m_ui->listWidget->currentItem() != nullptr);
	}

	void ROSBagLoaderDialog::onItemChanged()
	{
		const bool rows = m_ui->listWidget->count() > 0;
		if (QPushButton* ok = m_ui->buttonBox->button(QDialogButtonBox::Ok))
		{
			// The label changes with the row count; either way the button is enabled only with an
			// open reader and at least one row.
			ok->setText(rows ? "Load selected" : "Load all");
			ok->setEnabled(m_reader && rows);
		}
		onSelectTopic();
	}
} // namespace Tessaryn::ROS
