#pragma once
// The part of every recording protocol in the tests that notes what its port tells it besides messages:
// openings and closings (also in order, as "O" and "C"), finished sends and errors. The recording
// dispatchers (Recorders.h), the bare recording protocol (TestProtocol.h) and the tool's side of the
// protocols (tests/sim/ToolSide.h) are all made on it.
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/PortBase.h"
#include "protocol/ProtocolBase.h"

namespace test {

template <class Base>
class CPortEventRecorder : public Base
{
public:
    using Base::Base;

    void OnOpen() override
    {
        ++opens;
        events += "O";
    }
    void OnClose() override
    {
        ++closes;
        events += "C";
    }
    void OnSent(int32_t writeId) override { sent.push_back(writeId); }
    void OnError(Tavik::Port::PortError* error) override { errors.push_back(*error); }

    std::vector<int> ErrorCodes() const
    {
        std::vector<int> codes;
        for (const Tavik::Port::PortError& e : errors)
            codes.push_back(e.code);
        return codes;
    }

    int opens = 0;
    int closes = 0;
    std::string events;
    std::vector<int32_t> sent;
    std::vector<Tavik::Port::PortError> errors;
};

}  // namespace test
