#pragma once

#include <Tessaryn/Config/Configurable.h>
#include <Tessaryn/Config/PropertiesDetail.h>
#include <Tessaryn/Gui/DefaultAlgorithmController.h>

#include <QPointer>
#include <QString>

#include <map>
#include <memory>
#include <string>
#include <vector>

class QVBoxLayout;
class QWidget;

namespace Tessaryn
{
	class ParamControl;
}

namespace Tessaryn::ROS
{
	class CreateROSStreamAlgorithm;

	/// Turns the schema of a stream kind into labelled controls: ROS topic and TF frame lists
	/// for list parameters that name a ROS list, host controls otherwise. Not a widget itself:
	/// `widget()` hands over the widget that holds the rows.
	class ROSStreamSubpropertiesWidget : public Configurable
	{
	public:
		using Attributes = std::vector<PropertiesDetail::Attribute>;

		/// `parent` is not used: the top widget has none until it is handed over.
		explicit ROSStreamSubpropertiesWidget(QWidget* parent = nullptr);
		~ROSStreamSubpropertiesWidget() override;
		ROSStreamSubpropertiesWidget(const ROSStreamSubpropertiesWidget&) = delete;
		ROSStreamSubpropertiesWidget& operator=(const ROSStreamSubpropertiesWidget&) = delete;

		/// Builds (or updates) one control per parameter, in ascending name order.
		void configure(const Properties* properties) override;
		/// Every control writes its parameter into `properties`.
		void configuration(Properties* properties) const override;

		/// The top widget; later calls give null.
		std::unique_ptr<QWidget> widget();
		/// The row widget of the named parameter's control; null for an unknown name.
		QWidget* control(const std::string& name) const;
		/// The (labelled) control of the named parameter; null for an unknown name.
		ParamControl* paramControl(const std::string& name) const;
		/// Wraps `control` (taken over) in a labelled control and stores it under the name,
		/// replacing an earlier one. The layout is not rebuilt.
		void setCustomControl(const std::string& name, ParamControl* control);

		/// The first `label` attribute, else the name.
		static QString getLabelText(const std::string& name, const Attributes& attributes);
		/// Shows the rows of every control not marked `hidden: 'true'`, in name order.
		void updateLayout();

	private:
		std::map<std::string, ParamControl*> m_controls;
		QVBoxLayout* m_layout = nullptr;
		QPointer<QWidget> m_top;
		std::unique_ptr<QWidget> m_ownedTop;
	};

	/// The panel of the create-stream algorithm: its two parameters in the host's parameter
	/// panel, with the entry "Stream Properties" shown by a `ROSStreamSubpropertiesWidget`
	/// that is rebuilt whenever the kind changes. Compute creates the stream and hands it to
	/// the application's data model.
	class CreateROSStreamController : public DefaultAlgorithmController
	{
		Q_OBJECT
	public:
		explicit CreateROSStreamController(CreateROSStreamAlgorithm* algorithm);
		~CreateROSStreamController() override;

		void init() override;
		void onCompute() override;

		ROSStreamSubpropertiesWidget* streamPropertiesWidget() const { return m_streamProperties.get(); }
		/// Streams created while no application controller exists (tests, scripted use).
		OwningDataList takeCreatedStreams() { return std::move(m_created); }

	private:
		void rebuildStreamProperties();

		CreateROSStreamAlgorithm* m_algorithm;
		std::unique_ptr<ROSStreamSubpropertiesWidget> m_streamProperties;
		OwningDataList m_created;
	};
}
