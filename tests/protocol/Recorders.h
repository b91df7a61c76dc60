#pragma once

#include "port/PortLoopback.h"
#include "protocol/ctrl/CtrlBase.h"
#include "protocol/it/ITBase.h"
#include "protocol/ui/UIBase.h"
#include "tests/protocol/PortEventRecorder.h"

#include <map>
#include <memory>
#include <string>
#include <typeindex>
#include <vector>

namespace test {

using Bytes = std::vector<uint8_t>;

// What a recording dispatcher saw: the handlers called, in order, the last message of each class, and the
// byte runs (copied, since the messages only point into the frame).
class CMessageLog
{
public:
    // The type is deduced from the handler's parameter, so the class is logged without being named
    // at the call. One call adds one entry to both calls and types, which keeps the two in step.
    template <class M>
    void Add(const M& msg, const char* handler)
    {
        calls.push_back(handler);
        types.emplace_back(typeid(M));
        // Replaces the earlier message of the same class. The copy is shallow: a pointer in it
        // still leads into the frame and must not be followed once the frame is gone, so use runs
        // for the bytes.
        m_last[typeid(M)] = std::make_shared<M>(msg);
    }

    // An empty run is stored as well, so runs has one entry per call.
    void AddRun(const uint8_t* data, uint32_t size) { runs.emplace_back(data, data + size); }

    // Returns null if no message of the class was logged. The pointer holds until the next message
    // of that class replaces the stored one.
    template <class M>
    const M* Last() const
    {
        // The key is the type that Add stored under, which is what makes the cast back from void
        // correct.
        const auto it = m_last.find(typeid(M));
        return it == m_last.end() ? nullptr : static_cast<const M*>(it->second.get());
    }

    std::vector<std::string> calls;
    std::vector<std::type_index> types;  // the class of each message handled
    std::vector<Bytes> runs;

private:
    // A shared_ptr<void> made from a shared_ptr<M> remembers how to destroy an M, so messages of
    // unrelated classes can share one map.
    std::map<std::type_index, std::shared_ptr<void>> m_last;
};

namespace ctrl = Tavik::Protocol::Ctrl;
namespace it = Tavik::Protocol::IT;
namespace ui = Tavik::Protocol::UI;

// The handler names are written out by hand, and the dispatch tests compare them with their own
// lists, so a renamed handler needs its string changed too.
class CCtrlRecorder : public CPortEventRecorder<ctrl::CCtrlBase>
{
public:
    using CPortEventRecorder::CPortEventRecorder;
    void OnReqSetSerial(const ctrl::CReqSetSerial& m) override { log.Add(m, "OnReqSetSerial"); }
    void OnQryVersionSpec(const ctrl::CQryVersionSpec& m) override { log.Add(m, "OnQryVersionSpec"); }
    void OnReqBoot(const ctrl::CReqBoot& m) override { log.Add(m, "OnReqBoot"); }
    void OnReqReboot(const ctrl::CReqReboot& m) override { log.Add(m, "OnReqReboot"); }
    void OnQryProtocol(const ctrl::CQryProtocol& m) override { log.Add(m, "OnQryProtocol"); }
    void OnQryVersion(const ctrl::CQryVersion& m) override { log.Add(m, "OnQryVersion"); }
    void OnAckSetSerial(const ctrl::CAckSetSerial& m) override { log.Add(m, "OnAckSetSerial"); }
    void OnRpyVersionSpec(const ctrl::CRpyVersionSpec& m) override { log.Add(m, "OnRpyVersionSpec"); }
    void OnRpyProtocol(const ctrl::CRpyProtocol& m) override { log.Add(m, "OnRpyProtocol"); }
    void OnRpyVersion(const ctrl::CRpyVersion& m) override { log.Add(m, "OnRpyVersion"); }

    CMessageLog log;
};

// Works like the recorder above, but three of its messages carry a run of bytes: OnReqMemWrite,
// OnReqXfrData and OnAckMemDump. Those handlers also log the bytes.
class CITRecorder : public CPortEventRecorder<it::CITBase>
{
public:
    using CPortEventRecorder::CPortEventRecorder;
    void OnReqChecksum(const it::CReqChecksum& m) override { log.Add(m, "OnReqChecksum"); }
    void OnReqMemWrite(const it::CReqMemWrite& m) override
    {
        log.Add(m, "OnReqMemWrite");
        // The bytes must be copied inside the handler, while the frame behind m.data still exists.
        log.AddRun(m.data, m.count);
    }
    void OnReqMemDump(const it::CReqMemDump& m) override { log.Add(m, "OnReqMemDump"); }
    void OnReqReset(const it::CReqReset& m) override { log.Add(m, "OnReqReset"); }
    void OnReqErase(const it::CReqErase& m) override { log.Add(m, "OnReqErase"); }
    void OnReqXfrEnd(const it::CReqXfrEnd& m) override { log.Add(m, "OnReqXfrEnd"); }
    void OnReqXfrData(const it::CReqXfrData& m) override
    {
        log.Add(m, "OnReqXfrData");
        log.AddRun(m.data, m.length);
    }
    void OnReqXfrBegin(const it::CReqXfrBegin& m) override { log.Add(m, "OnReqXfrBegin"); }
    void OnQryInfo(const it::CQryInfo& m) override { log.Add(m, "OnQryInfo"); }
    void OnRpyChecksum(const it::CRpyChecksum& m) override { log.Add(m, "OnRpyChecksum"); }
    void OnAckMemWrite(const it::CAckMemWrite& m) override { log.Add(m, "OnAckMemWrite"); }
    void OnAckMemDump(const it::CAckMemDump& m) override
    {
        log.Add(m, "OnAckMemDump");
        log.AddRun(m.data, m.count);
    }
    void OnAckReset(const it::CAckReset& m) override { log.Add(m, "OnAckReset"); }
    void OnAckErase(const it::CAckErase& m) override { log.Add(m, "OnAckErase"); }
    void OnAckXfrEnd(const it::CAckXfrEnd& m) override { log.Add(m, "OnAckXfrEnd"); }
    void OnAckXfrData(const it::CAckXfrData& m) override { log.Add(m, "OnAckXfrData"); }
    void OnAckXfrBegin(const it::CAckXfrBegin& m) override { log.Add(m, "OnAckXfrBegin"); }
    void OnRpyInfo(const it::CRpyInfo& m) override { log.Add(m, "OnRpyInfo"); }

    CMessageLog log;
};

// No handler here logs a byte run, so log.runs stays empty for this protocol.
class CUIRecorder : public CPortEventRecorder<ui::CUIBase>
{
public:
    using CPortEventRecorder::CPortEventRecorder;
    void OnReqProgress(const ui::CReqProgress& m) override { log.Add(m, "OnReqProgress"); }
    void OnReqText(const ui::CReqText& m) override { log.Add(m, "OnReqText"); }
    void OnQryInfo(const ui::CQryInfo& m) override { log.Add(m, "OnQryInfo"); }
    void OnReqEnd(const ui::CReqEnd& m) override { log.Add(m, "OnReqEnd"); }
    void OnReqBegin(const ui::CReqBegin& m) override { log.Add(m, "OnReqBegin"); }
    void OnRpyInfo(const ui::CRpyInfo& m) override { log.Add(m, "OnRpyInfo"); }
    void OnAckEnd(const ui::CAckEnd& m) override { log.Add(m, "OnAckEnd"); }
    void OnAckBegin(const ui::CAckBegin& m) override { log.Add(m, "OnAckBegin"); }

    CMessageLog log;
};

// A loopback port with a recorder of each protocol registered on it (IT of version 1).
struct CRecorderSet
{
    CRecorderSet()
    {
        port.Register(&ctrlP);
        port.Register(&itP);
        port.Register(&uiP);
    }

    Tavik::Port::CPortLoopback port;
    CCtrlRecorder ctrlP{&port};
    CITRecorder itP{&port, 1};
    CUIRecorder uiP{&port};
};

// Frame bytes built by hand: length, header, body and CRC.
Bytes MakeFrame(uint32_t protocolId, uint32_t version, uint32_t msgId, const Bytes& body);

// Writes a message into a fresh buffer and returns the frame.
template <class M>
Bytes WriteFrame(M& msg, size_t capacity = 4096)
{
    // Must be large enough for the whole frame, so a message that may pass 4096 bytes needs a
    // larger capacity from the caller.
    Bytes buf(capacity);
    CBitStream s(buf.data(), uint32_t(buf.size() * 8));
    const uint32_t length = msg.Write(s);
    // Write returns the frame's length in bytes, and the unused rest of the buffer is cut off.
    buf.resize(length);
    return buf;
}

// Drops the 16 header bytes and the 2 CRC bytes, so a 21-byte frame gives 3. The frame must have
// at least 18 bytes, or the two iterators would cross.
inline Bytes BodyOf(const Bytes& frame)
{
    return Bytes(frame.begin() + 16, frame.end() - 2);
}

}  // namespace test
