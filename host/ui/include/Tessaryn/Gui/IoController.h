#pragma once

#include <Tessaryn/Data/DataList.h>
#include <Tessaryn/Gui/AlgorithmController.h>

#include <QObject>
#include <QString>

namespace Tessaryn
{
	class IoAlgorithm;

	/// Runs an input/output algorithm: asks for the file through the file dialog helpers
	/// (answered by their hook in tests), sets it as the algorithm's location, computes and
	/// hands a loaded result to the application's data model (kept until `takeOutput` when
	/// there is no application controller). Shows no panel of its own.
	class IoController : public QObject, public AlgorithmController
	{
		Q_OBJECT
	public:
		/// `silent`: use the algorithm's current location without asking; `keepOpen`: do not
		/// close the algorithm after running.
		IoController(IoAlgorithm* algorithm, bool silent = false, bool keepOpen = false);
		~IoController() override;

		/// Schedules `run()` on the event loop.
		void init() override;
		std::vector<int> supportedLocations() const override;
		int preferredLocation() const override;

		IoAlgorithm* ioAlgorithm() const { return m_ioAlgorithm; }
		bool isSilent() const { return m_silent; }
		bool keepsOpen() const { return m_keepOpen; }
		/// Name filters for the algorithm's dialogs ("<name> (*.a *.b);;All files (*)").
		QString fileFilter() const;
		OwningDataList takeOutput();

	public slots:
		virtual void run();

	signals:
		/// After a run that computed, with the algorithm's status.
		void finished(int status);

	private:
		IoAlgorithm* m_ioAlgorithm;
		bool m_silent;
		bool m_keepOpen;
		OwningDataList m_output;
	};
}
