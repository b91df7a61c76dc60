// libFuzzer target: arbitrary blocks into a port's frame check with the three dispatchers registered. The
// handlers do nothing but touch every field, byte run and list entry of the message they get, so that a
// reader that let garbage through shows up under the address and undefined-behaviour sanitizers.
#include "port/PortLoopback.h"
#include "protocol/Crc16.h"
#include "protocol/ctrl/CtrlBase.h"
#include "protocol/it/ITBase.h"
#include "protocol/ui/UIBase.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

namespace ctrl = Tavik::Protocol::Ctrl;
namespace it = Tavik::Protocol::IT;
namespace ui = Tavik::Protocol::UI;

// Volatile, so the compiler must carry out each load and store of the sink and cannot drop the
// reads whose results end up in it.
volatile uint32_t g_sink;

// Sums the run in a local and stores it once. The loop trusts size fully, so a message whose count
// exceeds its data makes this loop read out of bounds. With size 0 data is not dereferenced. The
// sums are unsigned and wrap, so they raise no overflow report of their own.
void Touch(const uint8_t* data, uint32_t size)
{
    uint32_t sum = 0;
    for (uint32_t i = 0; i < size; ++i)
        sum += data[i];
    g_sink = g_sink + sum;
}

void Touch(uint32_t value)
{
    g_sink = g_sink + value;
}

class CFuzzCtrl : public ctrl::CCtrlBase
{
public:
    using CCtrlBase::CCtrlBase;
    void OnReqSetSerial(const ctrl::CReqSetSerial& m) override { Touch(m.serial); }
    void OnQryVersionSpec(const ctrl::CQryVersionSpec& m) override { Touch(m.component); }
    void OnReqBoot(const ctrl::CReqBoot& m) override { Touch(m.address); }
    void OnReqReboot(const ctrl::CReqReboot& m) override { Touch(m.mode); }
    void OnQryProtocol(const ctrl::CQryProtocol&) override {}
    void OnQryVersion(const ctrl::CQryVersion&) override {}
    void OnAckSetSerial(const ctrl::CAckSetSerial& m) override { Touch(m.result); }
    void OnRpyVersionSpec(const ctrl::CRpyVersionSpec& m) override { Touch(m.GetVersion() + m.GetBuild()); }
    void OnRpyProtocol(const ctrl::CRpyProtocol& m) override
    {
        // Asks for a version only when the id is reported as supported; the other ids from 0 to 14
        // add 0.
        for (int id = 0; id < 15; ++id)
            Touch(m.IsSupported(id) ? uint32_t(m.GetVersion(id)) : 0);
    }
    void OnRpyVersion(const ctrl::CRpyVersion& m) override { Touch(m.mode + m.info7); }
};

class CFuzzIT : public it::CITBase
{
public:
    using CITBase::CITBase;
    void OnReqChecksum(const it::CReqChecksum& m) override { Touch(m.start + m.count); }
    void OnReqMemWrite(const it::CReqMemWrite& m) override { Touch(m.data, m.count); }
    void OnReqMemDump(const it::CReqMemDump& m) override { Touch(m.count); }
    void OnReqReset(const it::CReqReset&) override {}
    void OnReqErase(const it::CReqErase& m) override { Touch(m.block); }
    void OnReqXfrEnd(const it::CReqXfrEnd& m) override { Touch(m.checksum); }
    void OnReqXfrData(const it::CReqXfrData& m) override { Touch(m.data, m.length); }
    void OnReqXfrBegin(const it::CReqXfrBegin& m) override { Touch(m.address + m.length); }
    void OnQryInfo(const it::CQryInfo&) override {}
    void OnRpyChecksum(const it::CRpyChecksum& m) override { Touch(m.checksum); }
    void OnAckMemWrite(const it::CAckMemWrite& m) override { Touch(m.count); }
    void OnAckMemDump(const it::CAckMemDump& m) override { Touch(m.data, m.count); }
    void OnAckReset(const it::CAckReset& m) override { Touch(m.result); }
    void OnAckErase(const it::CAckErase& m) override { Touch(m.result); }
    void OnAckXfrEnd(const it::CAckXfrEnd& m) override { Touch(m.result); }
    void OnAckXfrData(const it::CAckXfrData& m) override { Touch(m.result); }
    void OnAckXfrBegin(const it::CAckXfrBegin& m) override { Touch(m.result); }
    void OnRpyInfo(const it::CRpyInfo& m) override
    {
        // Only the first count entries of each list are read, so a count larger than what the
        // reader filled in shows up here.
        for (const it::InfoList& list : m.lists)
            for (uint32_t i = 0; i < list.count; ++i)
                Touch(list.entries[i].address + list.entries[i].blockSize);
    }
};

class CFuzzUI : public ui::CUIBase
{
public:
    using CUIBase::CUIBase;
    void OnReqProgress(const ui::CReqProgress& m) override { Touch(m.value); }
    // strlen depends on a terminator inside the message's text; without one it runs on past the
    // end.
    void OnReqText(const ui::CReqText& m) override { Touch(uint32_t(std::strlen(m.text))); }
    void OnQryInfo(const ui::CQryInfo&) override {}
    void OnReqEnd(const ui::CReqEnd&) override {}
    void OnReqBegin(const ui::CReqBegin&) override {}
    void OnRpyInfo(const ui::CRpyInfo& m) override
    {
        for (uint32_t i = 0; i < m.count; ++i)
            Touch(m.elements[i].kind + m.elements[i].span);
    }
    void OnAckEnd(const ui::CAckEnd& m) override { Touch(m.result); }
    void OnAckBegin(const ui::CAckBegin& m) override { Touch(m.result); }
};

// IT protocol objects of both versions: CReqMemWrite reads differently for each.
struct Target
{
    // Both ports get a control and an IT dispatcher, but only port gets the UI one. The two IT
    // versions sit on separate ports, so each block can be read both ways.
    Target()
    {
        port.Register(&ctrlP);
        port.Register(&uiP);
        itPort.Register(&itV0);
        port.Register(&itV1);
        itPort.Register(&ctrlOnItPort);
    }

    // The ports must stay declared before the dispatchers: members are built in this order, and
    // each dispatcher is given its port's address. Destruction runs in reverse, so the ports
    // outlive them.
    Tavik::Port::CPortLoopback port, itPort;
    CFuzzCtrl ctrlP{&port}, ctrlOnItPort{&itPort};
    CFuzzIT itV1{&port, 1}, itV0{&itPort, 0};
    CFuzzUI uiP{&port};
};

// Gives a block of at least 18 bytes a matching length field and CRC, so that mutated bodies get past the
// frame checks and into the readers.
void Repair(std::vector<uint8_t>& block)
{
    const uint32_t n = uint32_t(block.size());
    if (n < 18)
        return;
    // The length counts the whole block, CRC included, high byte first: 18 bytes give 00 00 00 12.
    for (int i = 0; i < 4; ++i)
        block[i] = uint8_t(n >> (24 - 8 * i));
    // Runs after the length is written, because the CRC covers those four bytes too; only its own
    // last two bytes are left out.
    const uint16_t crc = Crc16(block.data(), n - 2, 0xFFFF);
    block[n - 2] = uint8_t(crc >> 8);
    block[n - 1] = uint8_t(crc);
}

void Feed(Target& target, std::vector<uint8_t>& block)
{
    // Each port gets a new stream over the same bytes, with the size in bits: 18 bytes make 144.
    for (Tavik::Port::CPortLoopback* port : {&target.port, &target.itPort}) {
        CBitStream stream(block.data(), uint32_t(block.size() * 8));
        port->OnReceive(stream);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Built on the first call and kept for the whole run, so any state the ports or dispatchers
    // hold carries over to later inputs.
    static Target target;
    // A copy of exactly the block's size, so any read past it is caught.
    std::vector<uint8_t> block(data, data + size);
    // The raw block has to go first, since Repair overwrites it in place. A block under 18 bytes
    // is left unchanged and is simply fed twice.
    Feed(target, block);
    Repair(block);
    Feed(target, block);
    return 0;
}
