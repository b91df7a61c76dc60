#include "fleet/FleetUpdate.h"

#include "fleet/FleetMember.h"
#include "fleet/IFleetObserver.h"
#include "fleet/SerialClashWatch.h"
#include "update/InstrumentName.h"
#include "update/OsImage.h"
#include "update/UpdateOutcome.h"
#include "usb/DeviceDescription.h"
#include "usb/DeviceFilter.h"
#include "usb/Factory.h"
#include "usb/USBMan.h"

#include <algorithm>
#include <map>

namespace {

// The instrument: product type 32 on its main interface (kind 0), as the window's port takes it.
constexpr int32_t kInstrumentProductType = 32;
constexpr int32_t kMainInterface = 0;
constexpr uint16_t kImageKindUpdate = 4;

}  // namespace

CFleetUpdate::CFleetUpdate(Ondel::USB::CFactory& factory, const COsImage& image, IFleetObserver& observer,
                           wxEvtHandler* owner, std::string historyPath, UpdateLimits limits)
    : m_factory(factory),
      m_image(image),
      m_observer(observer),
      m_owner(owner),
      m_historyPath(std::move(historyPath)),
      m_limits(limits)
{
}

namespace {

std::unique_ptr<COsImage> Borrowed(const uint8_t* image, uint32_t size)
{
    auto borrowed = std::make_unique<COsImage>();
    borrowed->Borrow(image, size, "embedded");
    return borrowed;
}

}  // namespace

// m_image refers to the object m_ownImage holds, so m_ownImage has to be declared, and thereby
// initialised, before it. The history path stays empty with this constructor.
CFleetUpdate::CFleetUpdate(Ondel::USB::CFactory& factory, const uint8_t* image, uint32_t size,
                           IFleetObserver& observer, wxEvtHandler* owner)
    : m_factory(factory),
      m_ownImage(Borrowed(image, size)),
      m_image(*m_ownImage),
      m_observer(observer),
      m_owner(owner),
      m_limits(UpdateLimits::Unattended())
{
}

// The watch leaves the factory's chain before the members' ports do.
CFleetUpdate::~CFleetUpdate()
{
    m_clashWatch.reset();
}

std::vector<CFleetUpdate::Instrument> CFleetUpdate::Attached(const Ondel::USB::CUSBMan& manager)
{
    const Ondel::USB::DeviceFilter filter(kInstrumentProductType, kMainInterface);
    std::vector<Instrument> found;
    for (int32_t i = 0; i < manager.GetSlotCount(); ++i) {
        const Ondel::USB::CDeviceDescription* d = manager.GetDescription(static_cast<uint8_t>(i));
        if (d && filter.Matches(*d))
            found.push_back({d->GetSerialNumber(), d->GetLocation(), d->GetVersion(), d->GetBuild(),
                             d->GetImageKind() == kImageKindUpdate});
    }
    return found;
}

bool CFleetUpdate::IsKnownSerial(const std::optional<std::string>& serial)
{
    return serial && !serial->empty();
}

wxString CFleetUpdate::DuplicateSerialText(const std::string& serial)
{
    return wxString::FromUTF8(CUpdateSession::DuplicateSerialText(serial));
}

wxString CFleetUpdate::NotAttachedText(const std::string& serial)
{
    return wxString::Format("ERROR: No %s with the serial number %s is connected.", kInstrumentName, serial);
}

wxString CFleetUpdate::NoneAttachedText()
{
    return wxString::Format("ERROR: No %s connected.", kInstrumentName);
}

// Matches the known list against the slots by path. No filter on product type is applied here,
// unlike in Attached.
std::vector<std::string> CFleetUpdate::LeftOut(const Ondel::USB::CUSBMan& manager)
{
    std::vector<std::string> left;
    const auto& known = manager.KnownList();
    for (uint16_t i = 0; i < known.Count(); ++i)
        if (manager.FindSlot(known.At(i).path) == Ondel::USB::CUSBMan::kNoSlot)
            left.push_back(known.At(i).path);
    return left;
}

std::string CFleetUpdate::LeftOutText(const Ondel::USB::CUSBMan& manager)
{
    const std::vector<std::string> left = LeftOut(manager);
    if (left.empty())
        return {};
    std::string text = "ERROR: " + std::to_string(left.size()) + " USB device" +
                       (left.size() > 1 ? "s" : "") + " could not be handled: the tool handles at most " +
                       std::to_string(manager.GetSlotCount()) + " at once. Not handled:";
    for (const std::string& location : left)
        text += " " + location;
    return text;
}

std::optional<std::vector<CFleetUpdate::Instrument>> CFleetUpdate::Select(
    const std::vector<std::string>& serials, wxString& refusal) const
{
    return SelectFrom(*m_factory.GetManager(), serials, refusal);
}

std::optional<std::vector<CFleetUpdate::Instrument>> CFleetUpdate::SelectFrom(
    const Ondel::USB::CUSBMan& manager, const std::vector<std::string>& serials, wxString& refusal)
{
    if (const std::string left = LeftOutText(manager); serials.empty() && !left.empty()) {
        refusal = wxString::FromUTF8(left + " Unplug some, or name the ones to update with --serial.");
        return std::nullopt;
    }
    const std::vector<Instrument> attached = Attached(manager);
    std::map<std::string, int> count;
    for (const Instrument& instrument : attached)
        if (IsKnownSerial(instrument.serial))
            ++count[*instrument.serial];

    std::vector<Instrument> selected;
    if (serials.empty()) {
        selected = attached;
    } else {
        for (const std::string& serial : serials) {
            const bool named = std::any_of(selected.begin(), selected.end(),
                                           [&](const Instrument& i) { return i.serial == serial; });
            if (named)
                continue;  // an instrument named twice is updated once
            auto it = std::find_if(attached.begin(), attached.end(),
                                   [&](const Instrument& i) { return i.serial == serial; });
            if (it == attached.end()) {
                refusal = NotAttachedText(serial);
                return std::nullopt;
            }
            selected.push_back(*it);
        }
    }
    if (selected.empty()) {
        refusal = NoneAttachedText();
        return std::nullopt;
    }
    for (const Instrument& instrument : selected)
        if (IsKnownSerial(instrument.serial) && count[*instrument.serial] > 1) {
            refusal = DuplicateSerialText(*instrument.serial);
            return std::nullopt;
        }
    return selected;
}

bool CFleetUpdate::Start(const std::vector<std::string>& serials, wxString& refusal)
{
    const std::optional<std::vector<Instrument>> chosen = Select(serials, refusal);
    if (!chosen)
        return false;
    const std::vector<Instrument>& selected = *chosen;

    m_starting = true;
    m_clashWatch = std::make_unique<CSerialClashWatch>(
        m_factory, [this](const std::string& serial) { OnSerialClash(serial); });
    for (const Instrument& instrument : selected) {
        if (StartSettled(instrument))
            continue;
        // Followed by serial number where it is plugged in: another instrument with that serial number is
        // never taken for it.
        CUpdateSession::Binding binding;
        binding.location = instrument.location;
        if (IsKnownSerial(instrument.serial)) {
            binding.serial = *instrument.serial;
            m_clashWatch->Follow(*instrument.serial, instrument.location);
        }
        UpdateOutcome identity;
        identity.serial = instrument.serial;
        identity.location = instrument.location;
        identity.toVersion = m_image.Version();
        identity.toBuild = m_image.Build();
        m_members.push_back(std::make_unique<CFleetMember>(
            &m_factory, binding, m_owner, m_image, m_limits, identity, m_observer,
            [this] { MemberFinished(); }, m_historyPath));
    }
    m_starting = false;
    MemberFinished();  // a member may have failed at once
    return true;
}

FitQuestion CFleetUpdate::QuestionOf(const Instrument& instrument) const
{
    return {instrument.version, instrument.build, instrument.inUpdateFirmware, m_image.Version(),
            m_image.Build()};
}

ImageFit CFleetUpdate::FitOf(const Instrument& instrument) const
{
    return ::FitOf(QuestionOf(instrument), m_policy);
}

// An instrument the image is not for ends at once, with nothing sent to it.
bool CFleetUpdate::StartSettled(const Instrument& instrument)
{
    const ImageFit fit = FitOf(instrument);
    if (fit == ImageFit::Update)
        return false;
    const std::string name = IsKnownSerial(instrument.serial) ? *instrument.serial : instrument.location;
    UpdateOutcome settled;
    settled.serial = instrument.serial;
    settled.location = instrument.location;
    settled.fromVersion = instrument.version;
    settled.fromBuild = instrument.build;
    settled.toVersion = m_image.Version();
    settled.toBuild = m_image.Build();
    const bool current = fit == ImageFit::Current;
    settled.result = current ? UpdateResult::Skipped : UpdateResult::Refused;
    settled.text =
        current ? CurrentText(name, QuestionOf(instrument)) : OlderText(name, QuestionOf(instrument));
    settled.reason = current ? UpdateReason::Current : UpdateReason::OlderImage;
    m_members.push_back(std::make_unique<CFleetMember>(
        std::move(settled), m_image, m_observer, [this] { MemberFinished(); }, m_historyPath));
    return true;
}

// Goes to finished members too; their m_done makes them ignore a second outcome, so a settled
// result does not turn into an interrupted one.
void CFleetUpdate::Stop()
{
    for (const auto& member : m_members)
        member->Interrupt();
}

void CFleetUpdate::OnManagerError(const std::string& text)
{
    for (const auto& member : m_members)
        member->OnManagerError(text);
}

// all_of is true for an empty range, so the first test keeps a fleet that has no members from
// counting as finished.
bool CFleetUpdate::IsFinished() const
{
    return !m_members.empty() &&
           std::all_of(m_members.begin(), m_members.end(), [](const auto& m) { return m->IsFinished(); });
}

std::vector<UpdateOutcome> CFleetUpdate::Results() const
{
    std::vector<UpdateOutcome> results;
    for (const auto& member : m_members)
        results.push_back(member->Result());
    return results;
}

void CFleetUpdate::OnSerialClash(const std::string& serial)
{
    for (const auto& member : m_members)
        if (member->Result().serial == serial)
            member->OnSerialClash();
}

void CFleetUpdate::MemberFinished()
{
    if (m_starting || m_reported || !IsFinished())
        return;
    // Set before the call, so that another MemberFinished arriving from inside the observer does
    // not report again.
    m_reported = true;
    m_observer.OnFleetFinished();
}
