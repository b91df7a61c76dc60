#pragma once
// The tool's side of the three protocols, reduced to what a test needs: send a request with the project's
// message classes, record every reply. Each is a recording dispatcher (tests/protocol/Recorders.h) that
// registers itself with its port and keeps the fields of its replies the tests look at.
#include "protocol/PortBase.h"
#include "protocol/ctrl/CtrlBase.h"
#include "protocol/it/ITBase.h"
#include "protocol/ui/UIBase.h"
#include "tests/protocol/Recorders.h"
#include "tests/support/SendMessage.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace simtest {

namespace Ctrl = Tavik::Protocol::Ctrl;
namespace IT = Tavik::Protocol::IT;
namespace UI = Tavik::Protocol::UI;

class ToolCtrl : public test::CCtrlRecorder
{
public:
    explicit ToolCtrl(Tavik::Port::CPortBase* port) : CCtrlRecorder(port) { port->Register(this); }
    // The port is used again here, so it must outlive this object. The same holds for the other
    // two classes.
    ~ToolCtrl() override { m_port->Unregister(this); }

    // The return value is only what SendMessage reports; the mode from the reply is read from
    // modes.
    std::int32_t QueryVersion()
    {
        Ctrl::CQryVersion q(this);
        return test::SendMessage(q);
    }
    std::int32_t QueryProtocol()
    {
        Ctrl::CQryProtocol q(this);
        return test::SendMessage(q);
    }
    std::int32_t QueryVersionSpec(std::uint8_t component)
    {
        Ctrl::CQryVersionSpec q(this);
        q.component = component;
        return test::SendMessage(q);
    }
    std::int32_t Reboot(std::uint8_t mode)
    {
        Ctrl::CReqReboot r(this);
        r.mode = mode;
        return test::SendMessage(r);
    }

    void OnRpyVersionSpec(const Ctrl::CRpyVersionSpec& m) override
    {
        CCtrlRecorder::OnRpyVersionSpec(m);
        specs.push_back({m.status, m.GetVersion(), m.GetBuild()});
    }
    void OnRpyProtocol(const Ctrl::CRpyProtocol& m) override
    {
        CCtrlRecorder::OnRpyProtocol(m);
        std::vector<std::pair<int, int>> list;
        // Ids 0 to 14 are probed and unsupported ones left out, so support for 0 at version 1 and
        // 5 at version 2 gives {0,1}, {5,2}. A reply that supports none of them still adds an
        // empty list, which keeps one entry per reply.
        for (int id = 0; id < 15; ++id)
            if (m.IsSupported(id))
                list.emplace_back(id, m.GetVersion(id));
        protocols.push_back(list);
    }
    void OnRpyVersion(const Ctrl::CRpyVersion& m) override
    {
        CCtrlRecorder::OnRpyVersion(m);
        modes.push_back(m.mode);
    }

    struct Spec
    {
        int status;
        std::uint16_t version;
        std::uint16_t build;
    };
    std::vector<int> modes;
    std::vector<Spec> specs;
    std::vector<std::vector<std::pair<int, int>>> protocols;
};

class ToolIT : public test::CITRecorder
{
public:
    explicit ToolIT(Tavik::Port::CPortBase* port) : CITRecorder(port, 1) { port->Register(this); }
    ~ToolIT() override { m_port->Unregister(this); }

    std::int32_t QueryInfo()
    {
        IT::CQryInfo q(this);
        return test::SendMessage(q);
    }
    std::int32_t Erase(std::uint32_t block, std::uint16_t memory = 0)
    {
        IT::CReqErase r(this);
        r.block = block;
        r.memory = memory;
        return test::SendMessage(r);
    }
    std::int32_t Begin(std::uint32_t address, std::uint32_t length)
    {
        IT::CReqXfrBegin r(this);
        r.address = address;
        r.length = length;
        return test::SendMessage(r);
    }
    // Only the pointer is put into the message, so the buffer must hold length bytes and stay
    // alive until the send returns.
    std::int32_t Data(const std::uint8_t* data, std::uint32_t length)
    {
        IT::CReqXfrData r(this);
        r.data = data;
        r.length = length;
        return test::SendMessage(r);
    }
    // The checksum comes from the caller; nothing here sums the bytes passed to Data, so a test
    // can also send a wrong one on purpose.
    std::int32_t End(std::uint16_t checksum)
    {
        IT::CReqXfrEnd r(this);
        r.checksum = checksum;
        return test::SendMessage(r);
    }

    // This and the next four handlers share one vector, so acks of different kinds stay in order
    // of arrival and msgId tells them apart.
    void OnAckReset(const IT::CAckReset& m) override
    {
        CITRecorder::OnAckReset(m);
        acks.push_back({m.msgId, m.result});
    }
    void OnAckErase(const IT::CAckErase& m) override
    {
        CITRecorder::OnAckErase(m);
        acks.push_back({m.msgId, m.result});
    }
    void OnAckXfrEnd(const IT::CAckXfrEnd& m) override
    {
        CITRecorder::OnAckXfrEnd(m);
        acks.push_back({m.msgId, m.result});
    }
    void OnAckXfrData(const IT::CAckXfrData& m) override
    {
        CITRecorder::OnAckXfrData(m);
        acks.push_back({m.msgId, m.result});
    }
    void OnAckXfrBegin(const IT::CAckXfrBegin& m) override
    {
        CITRecorder::OnAckXfrBegin(m);
        acks.push_back({m.msgId, m.result});
    }
    void OnRpyInfo(const IT::CRpyInfo& m) override
    {
        CITRecorder::OnRpyInfo(m);
        // Only the first list of the reply is kept; a test that needs another must extend this.
        infos.push_back(m.lists[0]);
    }

    // The result is stored as received, without judging success, so tests can check for refusals
    // as well.
    struct Ack
    {
        int id;
        std::uint32_t result;
    };
    std::vector<Ack> acks;
    std::vector<IT::InfoList> infos;
};

class ToolUI : public test::CUIRecorder
{
public:
    explicit ToolUI(Tavik::Port::CPortBase* port) : CUIRecorder(port) { port->Register(this); }
    ~ToolUI() override { m_port->Unregister(this); }

    std::int32_t QueryInfo()
    {
        UI::CQryInfo q(this);
        return test::SendMessage(q);
    }
    std::int32_t Begin()
    {
        UI::CReqBegin r(this);
        return test::SendMessage(r);
    }
    std::int32_t End()
    {
        UI::CReqEnd r(this);
        return test::SendMessage(r);
    }
    std::int32_t Text(const char* text, std::uint32_t element = 0)
    {
        UI::CReqText r(this);
        r.element = element;
        // Text too long for the field is cut to its size less one and still ends in a null.
        // Passing it through %s keeps percent signs in the text from being read as formats.
        std::snprintf(r.text, sizeof r.text, "%s", text);
        return test::SendMessage(r);
    }
    std::int32_t Progress(std::uint32_t value, std::uint32_t element = 0)
    {
        UI::CReqProgress r(this);
        r.element = element;
        r.value = value;
        return test::SendMessage(r);
    }

    void OnRpyInfo(const UI::CRpyInfo& m) override
    {
        CUIRecorder::OnRpyInfo(m);
        // The count comes from the message, so it is capped at 8 before it is used as a range: 3
        // copies three elements, 12 copies eight. The elements are copied so that they outlast the
        // message.
        std::vector<UI::UIElementInfo> list(m.elements, m.elements + std::min<std::uint32_t>(m.count, 8));
        infos.push_back({m.result, list});
    }
    void OnAckEnd(const UI::CAckEnd& m) override
    {
        CUIRecorder::OnAckEnd(m);
        endAcks.push_back(m.result);
    }
    void OnAckBegin(const UI::CAckBegin& m) override
    {
        CUIRecorder::OnAckBegin(m);
        beginAcks.push_back(m.result);
    }

    struct Info
    {
        std::uint32_t result;
        std::vector<UI::UIElementInfo> elements;
    };
    std::vector<Info> infos;
    // Begin and end acks are kept apart, so their order relative to each other cannot be read from
    // these vectors, unlike the shared one in ToolIT.
    std::vector<std::uint32_t> beginAcks;
    std::vector<std::uint32_t> endAcks;
};

}  // namespace simtest
