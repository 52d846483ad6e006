#pragma once
// Runs a bag algorithm from the host's input/output menu: the loader dialog or a save-file
// dialog, then the algorithm, then the data model.
#include <Tessaryn/Gui/IoController.h>

namespace Tessaryn::ROS
{
	class ROSBagIoAlgorithm;

	class ROSBagIoController : public IoController
	{
		Q_OBJECT
	public:
		ROSBagIoController(ROSBagIoAlgorithm* algorithm, bool flag);
		~ROSBagIoController() override;

		void init() override;
		std::vector<int> supportedLocations() const override;
		int preferredLocation() const override;

		/// "<name> (*.db3 *.mcap);;All files (*)".
		QString nameFilters() const;

	public slots:
		void run() override;

	private:
		ROSBagIoAlgorithm* m_algorithm;
	};
} // namespace Tessaryn::ROS
