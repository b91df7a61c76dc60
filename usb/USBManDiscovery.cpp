// CUSBMan: the device scan, the device list and the identification of new devices.
#include "usb/USBMan.h"

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "log/Log.h"
#include "platform/DeviceFile.h"
#include "platform/DeviceRegistry.h"
#include "platform/SystemDevices.h"
#include "platform/usb/InterfaceClasses.h"
#include "usb/DeviceIdentifier.h"
#include "usb/DeviceQuery.h"
#include "usb/FactoryCallback.h"
#include "usb/GiveUpDevice.h"
#include "usb/InterfaceClassDefaults.h"
#include "usb/StreamCallback.h"
#include "usb/XUSBException.h"

namespace Ondel::USB {

namespace {

void LogIdentified(std::uint8_t slot, const std::string& path, const CDeviceDescription& d)
{
    const auto kinds = d.Describe();
    vlog::Info(
        "USB slot {}: {} is {} {} (product {}, serial {}), version {} build {}, largest frame {} bytes, "
        "interrupt records {}, {}/{}/{}",
        slot, path, d.GetManufacturer(), d.GetProduct(), d.GetProductType(), SerialText(d.GetSerialNumber()),
        d.GetVersion(), d.GetBuild(), d.GetMaxFrameSize(), d.GetEventNotify() ? "on" : "off", kinds[0],
        kinds[1], kinds[2]);
}

}  // namespace

void CUSBMan::StartScanTimer()
{
    // A burst of device changes gives one scan, kScanDelayMs after the last of them, but no later than
    // kScanLatestMs after the first: changes that keep coming do not hold the scan off for good.
    const auto now = std::chrono::steady_clock::now();
    if (IsRunning()) {
        if (now - m_changesSince >= std::chrono::milliseconds(kScanLatestMs - kScanDelayMs))
            return;
        wxTimer::Stop();
    } else {
        m_changesSince = now;
    }
    wxTimer::Start(kScanDelayMs, wxTIMER_ONE_SHOT);
}

void CUSBMan::Notify()
{
    UpdateDeviceList();
}

std::vector<DriverListEntry> CUSBMan::BuildDeviceList()
{
    std::vector<DriverListEntry> present;
    for (const InterfaceClassInfo& info : InterfaceClassTable()) {
        // A failed step of the system's listing is reported, and the listing goes on with the next member
        // or class.
        std::vector<int> failures;
        for (const std::string& path :
             platform::CDeviceRegistry::Instance().List(info.interfaceClass, failures))
            present.push_back({path, info.interfaceClass});
        for (const int failure : failures)
            m_callback->OnManagerError({RESULT_BUILD_LIST_FAILED, static_cast<std::uint32_t>(failure)});
    }
    return present;
}

void CUSBMan::UpdateDeviceList()
{
    m_listingSince = platform::CDeviceRegistry::Instance().LatestRemoval();
    const std::vector<DriverListEntry> present = BuildDeviceList();
    std::vector<DriverListEntry> added;
    for (const DriverListEntry& entry : present)
        if (!m_knownList.Contains(entry.path))
            added.push_back(entry);
    std::vector<std::string> removed;
    for (std::uint16_t i = 0; i < m_knownList.Count(); ++i) {
        const std::string& path = m_knownList.At(i).path;
        bool there = false;
        for (const DriverListEntry& entry : present)
            there = there || entry.path == path;
        if (!there)
            removed.push_back(path);
    }
    RemoveDevices(removed);
    AddDevices(added);
}

void CUSBMan::RemoveDevices(const std::vector<std::string>& paths)
{
    for (const std::string& path : paths) {
        const std::uint8_t slot = FindSlot(path);
        if (slot == kNoSlot) {
            m_knownList.Remove(path);  // listed without a slot (every slot was taken)
            continue;
        }
        PortSlot& s = *m_slots[slot];
        vlog::Info("USB slot {}: {} removed", slot, path);
        if (IsOpen(slot) && s.callback) {
            s.callback->OnDetach();
        } else if (s.openTicket != 0) {
            // Gone before its open ended: the stream goes back to waiting, with nothing to report.
            CancelOpen(s);
            if (s.callback)
                s.callback->OnOpenWithdrawn();
        }
        try {
            ClearSlot(slot);
        } catch (...) {
            // ClosePort has reset the slot before it threw; the removal is reported all the same.
        }
        m_callback->OnDeviceRemoved(slot);
    }
}

void CUSBMan::AddDevices(const std::vector<DriverListEntry>& entries)
{
    for (const DriverListEntry& entry : entries) {
        m_knownList.Add(entry.path);
        m_knownList.SetInterfaceClass(m_knownList.IndexOf(entry.path), entry.interfaceClass);
        std::uint8_t slot = kNoSlot;
        for (std::size_t i = 0; i < m_slots.size() && slot == kNoSlot; ++i)
            if (m_slots[i]->path.empty())
                slot = static_cast<std::uint8_t>(i);
        if (slot == kNoSlot)
            continue;
        m_slots[slot]->path = entry.path;
        m_slots[slot]->listedAfter = m_listingSince;
        m_tickets[slot] = ++m_nextTicket;
        m_unidentified[slot].clear();
        IdentifyJob job{slot, m_tickets[slot], entry.path, entry.interfaceClass};
        job.firstAsked = IdentifyJob::Clock::now();
        job.notBefore = job.firstAsked;
        m_identifier->Add(std::move(job));
    }
}

void CUSBMan::SetIdentifyTimings(int tryBoundMs, int windowMs, int firstPauseMs)
{
    m_identifyTryBoundMs = tryBoundMs;
    m_identifyWindowMs = windowMs;
    m_identifyFirstPauseMs = firstPauseMs;
}

std::vector<CUSBMan::Unidentified> CUSBMan::UnidentifiedDevices() const
{
    std::vector<Unidentified> found;
    for (std::size_t i = 0; i < m_slots.size(); ++i)
        if (!m_slots[i]->path.empty() && m_tickets[i] == 0 && !m_unidentified[i].empty())
            found.push_back({static_cast<std::uint8_t>(i), m_slots[i]->path, m_unidentified[i]});
    return found;
}

void CUSBMan::TakeRemovals()
{
    for (const auto& [number, path] : platform::CDeviceRegistry::Instance().RemovedSince(m_removalsSeen)) {
        for (std::size_t i = 0; i < m_slots.size(); ++i) {
            PortSlot& s = *m_slots[i];
            if (s.path.empty() || number <= s.listedAfter || !platform::SameInterfacePath(s.path, path))
                continue;
            vlog::Info("USB slot {}: {} said to be removed", i, s.path);
            RemoveDevices({s.path});
            break;
        }
    }
}

bool CUSBMan::IsIdentifying() const
{
    return std::any_of(m_tickets.begin(), m_tickets.end(), [](std::uint64_t ticket) { return ticket != 0; });
}

void CUSBMan::TakeIdentified()
{
    // Devices asked at once are announced in slot order.
    std::vector<IdentifyResult> results = m_identifier->TakeResults();
    std::sort(results.begin(), results.end(),
              [](const IdentifyResult& a, const IdentifyResult& b) { return a.job.slot < b.job.slot; });
    for (IdentifyResult& result : results) {
        const std::uint8_t slot = result.job.slot;
        PortSlot* s = SlotAt(slot);
        // A device that went (or was replaced) while it was being asked is not announced.
        if (!s || m_tickets[slot] != result.job.ticket || s->path != result.job.path)
            continue;
        if (AskAgain(result))
            continue;
        m_tickets[slot] = 0;
        s->description = std::move(result.description);
        s->description->SetLocation(platform::CDeviceRegistry::Instance().LocationOf(s->path));
        Announce(slot, result.outcome);
    }
}

bool CUSBMan::AskAgain(const IdentifyResult& result)
{
    const IdentifyJob& job = result.job;
    const IdentifyTry& report = result.report;
    const char* const path = job.path.c_str();
    if (report.Complete() || !report.retriable) {
        if (job.attempt > 1 || !report.Complete())
            vlog::Info("USB slot {}: {} identification try {}: {}", job.slot, path, job.attempt,
                       report.Describe());
        return false;
    }
    // Only optional requests failed: a few tries, then the device is announced with what it said.
    const bool partialOnly = result.outcome == 0 && !report.essentialMissing;
    const int shift = std::min(job.attempt - 1, 10);
    const int pause =
        std::min(m_identifyFirstPauseMs << shift, std::max(m_identifyFirstPauseMs, kIdentifyLongestPauseMs));
    const auto now = IdentifyJob::Clock::now();
    const bool inWindow = now + std::chrono::milliseconds(pause) <
                          job.firstAsked + std::chrono::milliseconds(m_identifyWindowMs);
    if ((partialOnly && job.attempt >= kPartialTries) || !inWindow) {
        vlog::Info("USB slot {}: {} identification try {}: {}; not asked again", job.slot, path, job.attempt,
                   report.Describe());
        return false;
    }
    vlog::Info("USB slot {}: {} identification try {}: {}; asked again in {} ms", job.slot, path, job.attempt,
               report.Describe(), pause);
    IdentifyJob next = job;
    ++next.attempt;
    next.notBefore = now + std::chrono::milliseconds(pause);
    m_identifier->Add(std::move(next));
    return true;
}

void CUSBMan::Announce(std::uint8_t slot, int outcome)
{
    PortSlot& s = *m_slots[slot];
    // Except when filled, the slot keeps the path and the description: the device is not asked again while
    // it stays plugged in, and its removal is still reported.
    const char* const why = outcome == 1   ? "held by another program"
                            : outcome == 3 ? "not permitted to open it"
                            : outcome == 4 ? "does not answer"
                                           : "could not be asked";
    if (outcome != 0) {
        m_unidentified[slot] = why;
        vlog::Warn("USB slot {}: {} not identified: {}", slot, s.path, why);
    }
    switch (outcome) {
    case 0:
        s.eventNotify = s.description->GetEventNotify();
        LogIdentified(slot, s.path, *s.description);
        m_callback->OnDeviceAdded(slot);
        break;
    case 1: m_callback->OnManagerError({RESULT_ALREADY_OPENED, EACCES}); break;
    case 3: m_callback->OnManagerError({RESULT_NOT_PERMITTED, EPERM}); break;
    case 4: m_callback->OnDeviceUnusable(slot); break;
    default: break;
    }
}

bool CUSBMan::BeginAsking(platform::CDeviceFile* device)
{
    std::lock_guard lock(m_askingMutex);
    if (m_askingStopped)
        return false;
    m_asking.push_back(device);
    return true;
}

void CUSBMan::EndAsking(platform::CDeviceFile* device)
{
    std::lock_guard lock(m_askingMutex);
    std::erase(m_asking, device);
}

void CUSBMan::StopIdentification()
{
    {
        // The devices being asked stop waiting; the workers then find nothing more to do.
        std::lock_guard lock(m_askingMutex);
        m_askingStopped = true;
        for (platform::CDeviceFile* device : m_asking)
            device->Abort();
    }
    m_identifier->Stop();
}

int CUSBMan::QueryDeviceCapabilities(const std::string& path, const std::string& interfaceClass,
                                     CDeviceDescription& description, IdentifyTry* report)
{
    IdentifyTry own;
    IdentifyTry& tried = report ? *report : own;
    const InterfaceClassInfo* info = FindInterfaceClass(interfaceClass);
    if (!info) {
        tried.retriable = false;
        m_callback->OnManagerError({RESULT_UNDEFINED_PRODUCT, 0});
        return 2;
    }
    DeviceAnswers answers;
    answers.product = info->product;
    answers.productType = static_cast<std::uint16_t>(info->productType);
    answers.interfaceName = info->interfaceName;
    answers.eventNotify = info->eventNotify;

    std::unique_ptr<platform::CDeviceFile> opened;
    const int error = platform::CDeviceRegistry::Instance().Open(path, opened);
    if (error != 0) {
        tried.openError = error;
        return error == EACCES ? 1 : error == EPERM ? 3 : 2;
    }
    if (!BeginAsking(opened.get())) {
        tried.retriable = false;
        return 2;  // the manager is going away
    }
    struct AskingScope
    {
        CUSBMan& manager;
        platform::CDeviceFile* device;
        ~AskingScope() { manager.EndAsking(device); }
    } asking{*this, opened.get()};
    // The whole identification is bounded; within the bound a request that fails leaves its value unset
    // and the query goes on.
    CGiveUpDevice device(*opened,
                         CGiveUpDevice::Clock::now() + std::chrono::milliseconds(m_identifyTryBoundMs));
    CDeviceQuery query(device, tried);
    const int named = query.Ask(answers);
    if (answers.productType == 3 || answers.productType == 4 || answers.productType == 5)
        answers.eventNotify = false;
    answers.Describe(description);
    // The device closes here. A driver that refuses its requests to this open has given the device to
    // another program (an exclusive open that the system let through).
    if (named == EACCES)
        return 1;
    return query.EssentialUnanswered() ? 4 : 0;
}

std::uint8_t CUSBMan::FindSlot(const std::string& path) const
{
    for (std::size_t i = 0; i < m_slots.size(); ++i)
        if (!m_slots[i]->path.empty() && m_slots[i]->path == path)
            return static_cast<std::uint8_t>(i);
    return kNoSlot;
}

bool CUSBMan::IsSlotUsed(std::uint8_t slot) const
{
    const PortSlot* s = SlotAt(slot);
    return s && !s->path.empty();
}

void CUSBMan::ClearSlot(std::uint8_t slot)
{
    PortSlot* s = SlotAt(slot);
    if (!s || s->path.empty())
        return;
    m_knownList.Remove(s->path);
    m_tickets[slot] = 0;  // an identification still under way is forgotten
    m_unidentified[slot].clear();
    CancelOpen(*s);  // and an open
    if (IsOpen(slot)) {
        try {
            ClosePort(slot);
        } catch (...) {
            ResetSlot(*s);
            throw;
        }
    }
    ResetSlot(*s);
}

void CUSBMan::SetExcluded(std::uint8_t slot, bool excluded)
{
    const auto index = static_cast<std::int8_t>(slot);
    if (index < 0 || index >= m_slotCount)
        return;
    if (CDeviceDescription* description = m_slots[static_cast<std::uint8_t>(index)]->description.get())
        description->SetExcluded(excluded);
}

}  // namespace Ondel::USB
