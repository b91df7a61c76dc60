#include "sim/ITFirmware.h"

#include "sim/ImageHeader.h"
#include "sim/Instrument.h"
#include "sim/InstrumentPort.h"

#include <cstdio>

namespace sim {

using namespace Tavik::Protocol::IT;

namespace {
std::string Hex(std::uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

// What a request for a memory meets before its own checks: a refusing instrument, or another memory than
// the flash (0).
std::uint32_t Admit(const CInstrument& instrument, std::uint32_t memory)
{
    if (instrument.Refusing())
        return kITRefused;
    return memory != 0 ? kITNotNow : kITDone;
}
}  // namespace

// Ack has to be constructible from this protocol object and to carry a result field. Only results
// other than kITDone are logged.
template <class Ack>
void CITFirmware::Acknowledge(std::uint32_t result, const char* what)
{
    Ack ack(this);
    ack.result = result;
    if (result != kITDone)
        m_instrument.Log(std::string(what) + " refused with result " + std::to_string(result));
    SendMessage(*this, ack);
}

void CITFirmware::OnQryInfo(const CQryInfo&)
{
    CRpyInfo reply(this);
    const FlashRegion& region = m_instrument.Flash().Region();
    // A host asks for the flash layout before it erases: the simulated flash gets its memory now rather
    // than in the middle of the first erase.
    m_instrument.Flash().Prepare();
    // A refused query is still answered, with the list left as the reply was constructed.
    if (!m_instrument.Refusing()) {
        reply.lists[0].count = 1;
        reply.lists[0].entries[0] = {region.address, region.extent, region.blockSize};
    }
    m_instrument.Log("flash at " + Hex(region.address) + ", " + std::to_string(region.extent) +
                     " bytes, blocks of " + std::to_string(region.blockSize));
    SendMessage(*this, reply);
}

void CITFirmware::OnReqErase(const CReqErase& msg)
{
    std::uint32_t result = Admit(m_instrument, msg.memory);
    if (result == kITDone && m_instrument.Flash().Erase(msg.block) != FlashResult::Ok)
        result = kITOutOfRange;
    if (result == kITDone) {
        m_active = false;  // an erase ends any transfer under way
        m_instrument.InvalidateOs();
        m_instrument.AddWork(m_instrument.Config().timing.eraseBlock);
    }
    Acknowledge<CAckErase>(result, "erase");
}

void CITFirmware::OnReqXfrBegin(const CReqXfrBegin& msg)
{
    std::uint32_t result = Admit(m_instrument, msg.memory);
    if (result == kITDone && (msg.length == 0 || !m_instrument.Flash().Contains(msg.address, msg.length)))
        result = kITOutOfRange;
    m_active = result == kITDone;
    if (m_active) {
        m_address = msg.address;
        m_length = msg.length;
        m_received = 0;
        m_sum = 0;
        m_instrument.Log("transfer of " + std::to_string(msg.length) + " bytes to " + Hex(msg.address));
    }
    Acknowledge<CAckXfrBegin>(result, "transfer begin");
}

// Judges a block without changing any state, so a rejected block leaves the transfer at the same
// position.
std::uint32_t CITFirmware::CheckData(const CReqXfrData& msg) const
{
    if (m_instrument.Refusing())
        return kITRefused;
    if (!m_active)
        return kITNotNow;
    // m_received never exceeds m_length, so the subtraction cannot wrap. With 1000 bytes announced
    // and 900 received, a block of 100 fits and one of 101 is out of range.
    if (msg.length == 0 || msg.length > m_length - m_received)
        return kITOutOfRange;
    switch (m_instrument.Flash().Check(m_address + m_received, msg.length)) {
    case FlashResult::Ok: return kITDone;
    case FlashResult::OutOfRange: return kITOutOfRange;
    case FlashResult::NotErased: return kITNotErased;
    }
    return kITNotNow;
}

void CITFirmware::OnReqXfrData(const CReqXfrData& msg)
{
    const std::uint32_t result = CheckData(msg);
    if (result == kITDone) {
        m_instrument.InvalidateOs();
        // The block's place follows from the bytes accepted before it, so m_received may only move
        // on after this call.
        m_instrument.Flash().Program(m_address + m_received, {msg.data, msg.length});
        // The sum wraps at 16 bits: 0xFFF0 plus a byte of 0x20 gives 0x0010.
        for (std::uint32_t i = 0; i < msg.length; ++i)
            m_sum = static_cast<std::uint16_t>(m_sum + msg.data[i]);
        m_received += msg.length;
        m_instrument.AddWork(m_instrument.Config().timing.Program(msg.length));
    }
    Acknowledge<CAckXfrData>(result, "data block");
}

std::uint32_t CITFirmware::Finish(std::uint16_t checksum)
{
    if (m_instrument.Refusing())
        return kITRefused;
    if (!m_active)
        return kITNotNow;
    // The transfer is closed before the remaining checks, so after a wrong length, checksum or
    // image the host has to begin again.
    m_active = false;
    if (m_received != m_length)
        return kITIncomplete;
    if (checksum != m_sum)
        return kITChecksum;
    // The version is taken from the flash content, not from the blocks as they came in.
    const std::vector<std::uint8_t> image = m_instrument.Flash().Read(m_address, m_length);
    const auto found = ReadImageVersion(image);
    if (!found)
        return kITBadImage;
    m_instrument.InstallOs(found->version, found->build);
    return kITDone;
}

void CITFirmware::OnReqXfrEnd(const CReqXfrEnd& msg)
{
    const std::uint32_t received = m_received;
    const std::uint32_t result = Finish(msg.checksum);
    m_instrument.Log("transfer end after " + std::to_string(received) + " bytes, checksum " +
                     Hex(msg.checksum) + " (own " + Hex(m_sum) + ")");
    Acknowledge<CAckXfrEnd>(result, "transfer end");
}

void CITFirmware::OnReqReset(const CReqReset&)
{
    // The transfer ends even when the reset is then refused.
    m_active = false;
    Acknowledge<CAckReset>(m_instrument.Refusing() ? kITRefused : kITDone, "reset");
}

void CITFirmware::OnReqChecksum(const CReqChecksum& msg)
{
    CRpyChecksum reply(this);
    // Contains is asked before Read, and the limit of 67108864 bytes bounds what one request can
    // make the model read.
    if (m_instrument.Refusing() || !m_instrument.Flash().Contains(msg.start, msg.count) ||
        msg.count > (64u << 20)) {
        reply.result = kITOutOfRange;
    } else {
        for (const std::uint8_t b : m_instrument.Flash().Read(msg.start, msg.count))
            reply.checksum += b;
    }
    SendMessage(*this, reply);
}

void CITFirmware::OnReqMemDump(const CReqMemDump&)
{
    CAckMemDump reply(this);
    reply.result = kITNotNow;  // memory dumps are not offered by this firmware
    SendMessage(*this, reply);
}

void CITFirmware::OnReqMemWrite(const CReqMemWrite&)
{
    CAckMemWrite reply(this);
    reply.result = kITNotNow;  // nor are direct memory writes
    SendMessage(*this, reply);
}

}  // namespace sim
