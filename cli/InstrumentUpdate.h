#pragma once
// One whole update of one instrument, as the window's Update button runs it: its own port (bound to the
// instrument's serial number) and engine, its course shown through a CConsoleProgress, and one history
// line at the end. Several can run side by side on one factory; each tells its owner once when it ends.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <wx/event.h>
#include <wx/timer.h>

#include "cli/ExitCode.h"
#include "cli/InstrumentScan.h"
#include "update/IProgress.h"
#include "update/IUpdateCompletion.h"

class CConsoleProgress;
class COsImage;
class CUpdateEngine;
namespace Ondel::Port {
class CPortUSB;
}
namespace Ondel::USB {
class CFactory;
}

class CInstrumentUpdate : public wxEvtHandler, public IProgress, public IUpdateCompletion
{
public:
    enum class Stage { Waiting, Connecting, Updating, Ended };

    // How long the instrument may take to be opened and read, and how long an update may go without a
    // word from the engine before it is given up.
    static constexpr std::chrono::seconds kConnectLimit{20};
    static constexpr std::chrono::seconds kSilenceLimit{90};

    using Finished = std::function<void(CInstrumentUpdate&)>;

    CInstrumentUpdate(Ondel::USB::CFactory& factory, const InstrumentInfo& instrument, COsImage& image,
                      CConsoleProgress& progress, std::string historyPath, Finished finished);
    ~CInstrumentUpdate() override;

    // Opens the instrument; the update starts once the engine has read its versions.
    void Start();
    // Stops where it is (the port closes; an instrument in its update firmware stays there) and ends as
    // interrupted.
    void Stop();
    // A failure of the USB layer, kept to explain an instrument that cannot be opened.
    void OnManagerError(const std::string& text);

    Stage GetStage() const { return m_stage; }
    ExitCode GetResult() const { return m_result; }
    const std::string& GetText() const { return m_text; }
    const InstrumentInfo& GetInstrument() const { return m_instrument; }
    double GetSeconds() const;

    void ShowProgress(int percent) override;
    void ShowMessage(const wxString& text) override;
    void ShowStatus(const wxString& text) override;
    void ShowOsInfo(const wxString&) override {}
    void EnableUpdate(bool enable) override;
    void OnUpdateCompleted() override;
    void OnUpdateFailed() override;

private:
    void BeginUpdate();
    void CheckEngine();
    void OnWatchdog(wxTimerEvent& event);
    void Rearm(std::chrono::seconds limit);
    void Finish(ExitCode result, const std::string& text);
    void WriteHistory();

    Ondel::USB::CFactory& m_factory;
    InstrumentInfo m_instrument;
    COsImage& m_image;
    CConsoleProgress& m_progress;
    std::string m_historyPath;
    Finished m_finished;

    std::unique_ptr<Ondel::Port::CPortUSB> m_port;
    std::unique_ptr<CUpdateEngine> m_engine;
    wxTimer m_watchdog;
    Stage m_stage = Stage::Waiting;
    ExitCode m_result = ExitCode::Done;
    std::string m_text;
    std::string m_lastError;  // the last course text that began with "ERROR: "
    std::string m_managerError;
    std::chrono::system_clock::time_point m_start;
    std::chrono::system_clock::time_point m_end;
};
