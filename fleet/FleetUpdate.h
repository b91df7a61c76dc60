#pragma once
// Updates several instruments at once on one event loop. Each selected instrument gets a CFleetMember:
// its own update session (port, engine, transfer and UI clients, buffer, time limits), bound to the
// instrument by its serial number where it is plugged in (by where it is plugged in alone when the serial
// number is missing), so it is followed through its reboots and never adopts another instrument's return.
// An instrument plugged in during the run is left alone, unless it has a member's serial number: that
// member then ends on the clash (CSerialClashWatch). One member's failure, time-out or unplug touches no
// other.
//
//   CFleetUpdate fleet(factory, image, size, observer, owner);
//   wxString refusal;
//   if (!fleet.Start({}, refusal)) ...            // {} = every instrument attached; or a list of serials
//   ... run the event loop until observer.OnFleetFinished ...
//   for (const UpdateOutcome& r : fleet.Results()) ...
#include "fleet/ImageFit.h"
#include "update/UpdateLimits.h"
#include "update/UpdateOutcome.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <wx/string.h>

class CFleetMember;
class COsImage;
class CSerialClashWatch;
class IFleetObserver;
class wxEvtHandler;
namespace Ondel::USB {
class CFactory;
class CUSBMan;
}  // namespace Ondel::USB

class CFleetUpdate
{
public:
    // One attached instrument as the device list describes it.
    struct Instrument
    {
        std::optional<std::string> serial;  // empty when the instrument has none
        std::string location;
        uint16_t version = 0;
        uint16_t build = 0;
        bool inUpdateFirmware = false;
    };

    // `image` (checked already) must outlive the fleet. `owner` receives the ports' own events (may be
    // null). Each member writes its line to the history at `historyPath` (none when empty).
    CFleetUpdate(Ondel::USB::CFactory& factory, const COsImage& image, IFleetObserver& observer,
                 wxEvtHandler* owner = nullptr, std::string historyPath = {},
                 UpdateLimits limits = UpdateLimits::Unattended());
    // The image's bytes, which must outlive the fleet; checked here, once.
    CFleetUpdate(Ondel::USB::CFactory& factory, const uint8_t* image, uint32_t size, IFleetObserver& observer,
                 wxEvtHandler* owner = nullptr);
    ~CFleetUpdate();
    CFleetUpdate(const CFleetUpdate&) = delete;
    CFleetUpdate& operator=(const CFleetUpdate&) = delete;

    // Every instrument of the updated kind the device list holds now, in slot order.
    static std::vector<Instrument> Attached(const Ondel::USB::CUSBMan& manager);
    // The devices listed but left without a slot, because the USB layer has fewer slots than devices are
    // attached: where they are plugged in. None of them can be updated or even identified.
    static std::vector<std::string> LeftOut(const Ondel::USB::CUSBMan& manager);
    // "ERROR: 2 devices could not be handled ...", naming them; empty when none was left out.
    static std::string LeftOutText(const Ondel::USB::CUSBMan& manager);
    // Select on another device list (tests).
    static std::optional<std::vector<Instrument>> SelectFrom(const Ondel::USB::CUSBMan& manager,
                                                             const std::vector<std::string>& serials,
                                                             wxString& refusal);

    // Starts the update of the instruments with these serial numbers, or of every attached one when the list
    // is empty. Refuses (false, `refusal` says why, nothing started) when none is attached, a named one is
    // not, or two attached instruments share a serial number. Another instrument with a member's serial
    // number attached later ends that member with DuplicateSerialText.
    bool Start(const std::vector<std::string>& serials, wxString& refusal);
    // The instruments Start would update now, in slot order, or nothing with `refusal` saying why: the plan
    // a front end shows before it starts. Every instrument attached (an empty list) is refused while a
    // device was left out for want of a slot.
    std::optional<std::vector<Instrument>> Select(const std::vector<std::string>& serials,
                                                  wxString& refusal) const;
    // Which instruments Start leaves alone or refuses (by default: those that run the image already, and
    // those that run a newer OS than it holds). Before Start.
    void SetPolicy(const InstallPolicy& policy) { m_policy = policy; }
    ImageFit FitOf(const Instrument& instrument) const;
    FitQuestion QuestionOf(const Instrument& instrument) const;

    // Stops every member still running, where it is; each ends as interrupted.
    void Stop();
    // A failure of the USB layer, passed to every member to explain an instrument that is never opened.
    void OnManagerError(const std::string& text);

    bool IsFinished() const;
    // One per started member, in the order they started; settled once IsFinished.
    std::vector<UpdateOutcome> Results() const;
    std::vector<std::unique_ptr<CFleetMember>>& Members() { return m_members; }

    // Texts of a refusal.
    static wxString DuplicateSerialText(const std::string& serial);
    static wxString NotAttachedText(const std::string& serial);
    static wxString NoneAttachedText();

private:
    static bool IsKnownSerial(const std::optional<std::string>& serial);
    bool StartSettled(const Instrument& instrument);
    void MemberFinished();
    void OnSerialClash(const std::string& serial);

    Ondel::USB::CFactory& m_factory;
    std::unique_ptr<COsImage> m_ownImage;  // the image given as bytes
    const COsImage& m_image;
    IFleetObserver& m_observer;
    wxEvtHandler* m_owner;
    std::string m_historyPath;
    UpdateLimits m_limits;
    InstallPolicy m_policy;
    std::vector<std::unique_ptr<CFleetMember>> m_members;
    std::unique_ptr<CSerialClashWatch> m_clashWatch;
    bool m_starting = false;
    bool m_reported = false;
};
