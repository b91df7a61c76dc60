#include "sim/CtrlFirmware.h"

#include "sim/Instrument.h"
#include "sim/InstrumentPort.h"

namespace sim {

using namespace Tavik::Protocol::Ctrl;

void CCtrlFirmware::OnQryVersion(const CQryVersion&)
{
    CRpyVersion reply(this);
    reply.info0 = 1;  // hardware revision
    reply.info2 = m_instrument.RunningVersion();
    reply.mode = m_instrument.Running() == Firmware::Update ? CRpyVersion::kUpdateMode : 0;
    reply.info5 = m_instrument.RunningBuild();
    reply.info6 = m_instrument.Config().bootVersion;
    m_instrument.Log("replies mode " + std::to_string(reply.mode));
    SendMessage(*this, reply);
}

void CCtrlFirmware::OnQryProtocol(const CQryProtocol&)
{
    CRpyProtocol reply(this);
    reply.SetSupported(kProtocolId, kProtocolVersion);
    if (m_speaksIT)
        reply.SetSupported(2, 1);
    if (m_speaksUI)
        reply.SetSupported(6, 1);
    m_instrument.Log(std::string("replies protocols Ctrl") + (m_speaksIT ? ", IT 1" : "") +
                     (m_speaksUI ? ", UI 1" : ""));
    SendMessage(*this, reply);
}

void CCtrlFirmware::OnQryVersionSpec(const CQryVersionSpec& msg)
{
    CRpyVersionSpec reply(this);
    const bool refused = m_instrument.Refusing() || m_instrument.Faults().VersionUnavailable(msg.component);
    if (!refused && msg.component == CQryVersionSpec::kComponentOs && m_instrument.OsValid()) {
        reply.status = 0;
        reply.version = m_instrument.OsVersion();
        reply.build = m_instrument.OsBuild();
    } else if (!refused && msg.component == CQryVersionSpec::kComponentBoot) {
        reply.status = 0;
        reply.version = m_instrument.Config().bootVersion;
        reply.build = m_instrument.Config().bootBuild;
    }
    m_instrument.Log("component " + std::to_string(msg.component) + ": status " +
                     std::to_string(reply.status) + ", version " + std::to_string(reply.version) +
                     ", build " + std::to_string(reply.build));
    SendMessage(*this, reply);
}

void CCtrlFirmware::OnReqReboot(const CReqReboot& msg)
{
    Firmware target = Firmware::Os;
    if (msg.mode == CRpyVersion::kUpdateMode && !m_instrument.Faults().Has(FaultKind::NoUpdateMode))
        target = Firmware::Update;
    else if (msg.mode != CRpyVersion::kUpdateMode && !m_instrument.OsValid())
        target = Firmware::Update;  // no sound OS to start: the update firmware takes over
    m_instrument.Log("reboot, mode " + std::to_string(msg.mode));
    m_instrument.Reboot(target);
}

void CCtrlFirmware::OnReqBoot(const CReqBoot& msg)
{
    m_instrument.Log("boot request for address " + std::to_string(msg.address) + " ignored");
}

void CCtrlFirmware::OnReqSetSerial(const CReqSetSerial& msg)
{
    CAckSetSerial reply(this);
    // The serial goes to the log and is not kept here.
    reply.result = m_instrument.Refusing() ? 1 : 0;
    m_instrument.Log("serial " + std::to_string(msg.serial) + (reply.result ? " refused" : " noted"));
    SendMessage(*this, reply);
}

}  // namespace sim
