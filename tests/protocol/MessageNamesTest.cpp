// The table of message names against the dispatchers themselves: every identifier a dispatcher hands to a
// handler has a name, the name is that of the message class it reads, and nothing else has one.
#include "protocol/MessageNames.h"
#include "tests/protocol/Recorders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <set>
#include <string>
#include <utility>

namespace {

using namespace test;
using Tavik::Protocol::MessageName;

// "Tavik::Protocol::IT::CReqErase" -> "IT.ReqErase".
std::string NameOfClass(const std::type_index& type)
{
    int status = 0;
    // The demangled text is allocated with malloc, so it must be released with free and not
    // delete.
    std::unique_ptr<char, void (*)(void*)> full(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                std::free);
    const std::string text = status == 0 ? full.get() : type.name();
    // The last two separators enclose the protocol's namespace, and what follows the last one is
    // the class. Subtracting 2 leaves the separator itself out.
    const auto last = text.rfind("::");
    const auto previous = text.rfind("::", last - 1);
    const std::string protocol = text.substr(previous + 2, last - previous - 2);
    std::string cls = text.substr(last + 2);
    // Removes one leading C only, so CReqErase becomes ReqErase.
    if (cls.starts_with("C"))
        cls.erase(0, 1);
    return protocol + "." + cls;
}

TEST(MessageNames, NameEveryMessageEachDispatcherHandlesAndNothingElse)
{
    CRecorderSet set;
    auto& [port, ctrlP, itP, uiP] = set;
    const Bytes zeros(256, 0);  // every count and length zero: each message reads from it

    struct Dispatcher
    {
        int32_t protocolId;
        uint32_t version;
        CMessageLog* log;
    };
    const Dispatcher dispatchers[] = {{7, 0, &ctrlP.log}, {2, 1, &itP.log}, {6, 1, &uiP.log}};
    std::set<std::pair<int32_t, int32_t>> handled;
    for (const Dispatcher& d : dispatchers) {
        for (int32_t id = 0; id < 256; ++id) {
            d.log->types.clear();
            port.Inject(MakeFrame(uint32_t(d.protocolId), d.version, uint32_t(id), zeros));
            port.DeliverAll();
            if (d.log->types.empty()) {
                EXPECT_EQ(MessageName(d.protocolId, id).find('.'), std::string::npos)
                    << MessageName(d.protocolId, id) << " is dispatched by nobody";
                continue;
            }
            ASSERT_EQ(d.log->types.size(), 1u);
            EXPECT_EQ(MessageName(d.protocolId, id), NameOfClass(d.log->types[0])) << "id " << id;
            handled.insert({d.protocolId, id});
        }
    }
    EXPECT_EQ(handled.size(), Tavik::Protocol::MessageIdNames().size()) << "one name per message class";
    for (const auto& entry : Tavik::Protocol::MessageIdNames())
        EXPECT_TRUE(handled.count({entry.protocolId, entry.msgId})) << entry.name;
}

TEST(MessageNames, UnknownPairsAndFrameHeadersAreNamedForTheLog)
{
    EXPECT_EQ(MessageName(7, 12), "Ctrl message 12");
    // A known protocol keeps its name when just the id is unknown, otherwise both are given as
    // signed numbers.
    EXPECT_EQ(MessageName(3, 1), "protocol 3 message 1");
    EXPECT_EQ(MessageName(-1, -1), "protocol -1 message -1");
    const Bytes frame = MakeFrame(2, 1, 8, {});
    EXPECT_EQ(Tavik::Protocol::FrameMessageName(frame.data(), frame.size()), "IT.ReqErase");
    // One byte less than the 16 of a header. The length is checked before the bytes are used, so
    // null with size 0 is accepted too.
    EXPECT_EQ(Tavik::Protocol::FrameMessageName(frame.data(), 15), "a frame too short for a header");
    EXPECT_EQ(Tavik::Protocol::FrameMessageName(nullptr, 0), "a frame too short for a header");
}

}  // namespace
