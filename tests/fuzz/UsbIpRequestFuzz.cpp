// libFuzzer target: USB/IP requests as the simulated instrument's server reads them from a connection
// (operation requests, then the URBs of an import: control, bulk, interrupt, unlink), against one instrument
// on bus id "1-1" with instant timing. A new server per input, so that every input starts from the same
// instrument. The answer must be whole USB/IP packets.
#include "sim/UsbIpServer.h"
#include "tests/fuzz/FuzzTouch.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    sim::CUsbIpServer server(0);
    server.AddInstrument({});
    const std::vector<std::uint8_t> answer = server.Converse(data, size);
    fuzz::Touch(answer.data(), answer.size());
    return 0;
}
