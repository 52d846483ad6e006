#pragma once

#include <Tessaryn/Signals/SignalImpl.h>
#include <Tessaryn/Signals/SignalReceiver.h>

#include <vector>

class QWidget;

namespace Tessaryn
{
	class Algorithm;

	/// The panel of one algorithm. Concrete controllers are also Qt objects (most of them
	/// widgets); the host creates them through the controller factories, calls `init()` once
	/// and owns them. The controller does not own its algorithm.
	class AlgorithmController : public SignalReceiver
	{
	public:
		/// Where the host may place the panel.
		enum Location : int
		{
			NoPanel = 0, ///< the controller runs its own (modal) dialogs and shows no panel
			SidePanel = 1,
			FloatingWindow = 2,
			Tab = 3
		};

		explicit AlgorithmController(Algorithm* algorithm);
		~AlgorithmController() override;
		AlgorithmController(const AlgorithmController&) = delete;
		AlgorithmController& operator=(const AlgorithmController&) = delete;

		/// Builds the panel; called by the host once, after construction.
		virtual void init();
		virtual std::vector<int> supportedLocations() const;
		virtual int preferredLocation() const;

		Algorithm* algorithm() const { return m_algorithm; }

		/// Asks the host to close the panel (and with it the algorithm); `keepData`: whether
		/// what the algorithm produced is kept. Emits `closeRequested`.
		void closeAlgorithm(bool keepData);
		/// Whether `closeAlgorithm` was called, and with which argument the last time.
		bool closeWasRequested() const { return m_closeRequested; }
		bool lastCloseKeptData() const { return m_lastCloseKeptData; }
		Signal<bool> closeRequested;

		/// The widget of a controller that is one, else null.
		static QWidget* widgetOf(AlgorithmController* controller);

	private:
		Algorithm* m_algorithm;
		bool m_closeRequested = false;
		bool m_lastCloseKeptData = false;
	};
}
