#pragma once
// IT as the update firmware answers it: where the image goes, erasing, and a transfer checked the way a
// careful firmware checks it. Result codes of the acknowledgements:
//   0 done, 1 refused (fault), 2 not now (no transfer begun, wrong memory), 3 outside the flash space or the
//   announced length, 4 the bytes are not erased, 5 the transfer is incomplete, 6 checksum mismatch,
//   7 the image is not a sound OS container.
#include "protocol/it/ITBase.h"

#include <cstdint>

namespace sim {

class CInstrument;

enum ITResult : std::uint32_t {
    kITDone = 0,
    kITRefused = 1,
    kITNotNow = 2,
    kITOutOfRange = 3,
    kITNotErased = 4,
    kITIncomplete = 5,
    kITChecksum = 6,
    kITBadImage = 7,
};

class CITFirmware : public Tavik::Protocol::IT::CITBase
{
public:
    CITFirmware(Tavik::Port::CPortBase* port, CInstrument& instrument)
        : CITBase(port, 1), m_instrument(instrument)
    {
    }

    void OnReqChecksum(const Tavik::Protocol::IT::CReqChecksum& msg) override;
    void OnReqMemWrite(const Tavik::Protocol::IT::CReqMemWrite& msg) override;
    void OnReqMemDump(const Tavik::Protocol::IT::CReqMemDump& msg) override;
    void OnReqReset(const Tavik::Protocol::IT::CReqReset& msg) override;
    void OnReqErase(const Tavik::Protocol::IT::CReqErase& msg) override;
    void OnReqXfrEnd(const Tavik::Protocol::IT::CReqXfrEnd& msg) override;
    void OnReqXfrData(const Tavik::Protocol::IT::CReqXfrData& msg) override;
    void OnReqXfrBegin(const Tavik::Protocol::IT::CReqXfrBegin& msg) override;
    void OnQryInfo(const Tavik::Protocol::IT::CQryInfo& msg) override;
    void OnRpyChecksum(const Tavik::Protocol::IT::CRpyChecksum&) override {}
    void OnAckMemWrite(const Tavik::Protocol::IT::CAckMemWrite&) override {}
    void OnAckMemDump(const Tavik::Protocol::IT::CAckMemDump&) override {}
    void OnAckReset(const Tavik::Protocol::IT::CAckReset&) override {}
    void OnAckErase(const Tavik::Protocol::IT::CAckErase&) override {}
    void OnAckXfrEnd(const Tavik::Protocol::IT::CAckXfrEnd&) override {}
    void OnAckXfrData(const Tavik::Protocol::IT::CAckXfrData&) override {}
    void OnAckXfrBegin(const Tavik::Protocol::IT::CAckXfrBegin&) override {}
    void OnRpyInfo(const Tavik::Protocol::IT::CRpyInfo&) override {}

private:
    template <class Ack>
    void Acknowledge(std::uint32_t result, const char* what);
    std::uint32_t CheckData(const Tavik::Protocol::IT::CReqXfrData& msg) const;
    std::uint32_t Finish(std::uint16_t checksum);

    CInstrument& m_instrument;
    bool m_active = false;
    std::uint32_t m_address = 0;
    std::uint32_t m_length = 0;
    std::uint32_t m_received = 0;
    std::uint16_t m_sum = 0;
};

}  // namespace sim
