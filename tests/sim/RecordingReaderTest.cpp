// The reader of a recording: a sound one into its units and events, and each kind of unsound line refused
// with its line number.
#include <gtest/gtest.h>

#include <string>

#include "sim/RecordingReader.h"

namespace {

const std::string kHead = "{\"type\":\"recording\",\"format\":1}\n";
const std::string kArrive =
    "{\"t\":0.5,\"unit\":1,\"type\":\"arrive\",\"device\":{\"serial\":\"VV-7\",\"image_kind\":4,\"version\":"
    "120,"
    "\"build\":15,\"max_frame_size\":49152}}\n";

TEST(RecordingReader, ReadsUnitsArrivalsFramesAndDataBlocks)
{
    const std::string text = kHead + "{\"t\":0,\"unit\":1,\"type\":\"unit\",\"binding\":\"VV-7\"}\n" +
                             kArrive +
                             "{\"t\":0.6,\"unit\":1,\"type\":\"out\",\"n\":1,\"name\":\"Ctrl.QryVersion\","
                             "\"len\":2,\"bytes\":\"0aff\","
                             "\"result\":\"sent\"}\n"
                             "{\"t\":0.7,\"unit\":1,\"type\":\"out\",\"n\":2,\"name\":\"IT.ReqXfrData\","
                             "\"len\":9000,\"offset\":49130,"
                             "\"crc\":4660,\"result\":\"no device\"}\n"
                             "{\"t\":0.8,\"unit\":1,\"type\":\"in\",\"n\":1,\"name\":\"X\",\"len\":0,"
                             "\"bytes\":\"\",\"later\":true}\n"
                             "{\"t\":0.9,\"unit\":1,\"type\":\"leave\"}\n"
                             "{\"t\":1.0,\"unit\":1,\"type\":\"something-new\"}\n"
                             "--- the log stops here: this run's log has reached its cap of 16 MiB ---\n"
                             "anything\n";
    std::string error;
    const auto recording = sim::ReadRecording(text, error);
    ASSERT_TRUE(recording) << error;
    ASSERT_EQ(recording->units.size(), 1u);
    const sim::RecordedUnit& unit = recording->units[0];
    EXPECT_EQ(unit.binding, "VV-7");
    ASSERT_EQ(unit.events.size(), 5u);
    EXPECT_EQ(unit.events[0].device.serial, "VV-7");
    EXPECT_EQ(unit.events[0].device.imageKind, 4);
    EXPECT_EQ(unit.events[0].line, 3u);
    EXPECT_EQ(unit.events[1].frame.bytes, (std::vector<std::uint8_t>{0x0a, 0xff}));
    EXPECT_TRUE(unit.events[1].frame.sent);
    EXPECT_TRUE(unit.events[2].frame.summarized);
    EXPECT_EQ(unit.events[2].frame.offset, 49130u);
    EXPECT_EQ(unit.events[2].frame.crc, 4660);
    EXPECT_FALSE(unit.events[2].frame.sent);
    EXPECT_EQ(unit.events[4].kind, sim::RecordedKind::Leave);
}

TEST(RecordingReader, RefusesWhatDoesNotHoldWithItsLine)
{
    const std::string out =
        "{\"t\":1,\"unit\":1,\"type\":\"out\",\"n\":1,\"name\":\"A\",\"result\":\"sent\",";
    const struct
    {
        std::string text;
        std::string error;
    } cases[] = {
        {"", "an empty recording"},
        {"{\"type\":\"recording\",\"format\":2}\n", "line 1: not a recording of format 1"},
        {"{\"type\":7,\"format\":\"1\"}\n", "line 1: not a recording of format 1"},
        {kHead + "{\"t\":0,\"unit\":1,\"type\":\"leave\"}\n",
         "line 2: unit 1 has an event before its first arrival"},
        {kHead + "not json\n", "line 2: not JSON"},
        {kHead + kArrive + out + "\"len\":2,\"bytes\":\"0a\"}\n",
         "line 3: \"bytes\" do not have \"len\" bytes"},
        {kHead + kArrive + out + "\"len\":1,\"bytes\":\"0G\"}\n", "line 3: \"bytes\" are not lower-case hex"},
        {kHead + kArrive + out + "\"len\":2000000,\"bytes\":\"\"}\n",
         "line 3: \"len\" missing or not an integer up to 1048576"},
        {kHead + kArrive + "{\"t\":0.1,\"unit\":1,\"type\":\"leave\"}\n", "line 3: \"t\" goes back in time"},
        {kHead + "{\"t\":-1,\"unit\":1,\"type\":\"leave\"}\n", "line 2: \"t\" missing or not a time"},
        {kHead + "{\"t\":0,\"unit\":0,\"type\":\"leave\"}\n", "line 2: \"unit\" missing or 0"},
        {kHead + "{\"t\":0,\"unit\":1,\"type\":\"arrive\",\"device\":{\"serial\":7}}\n",
         "line 2: \"serial\" missing or not a short text"},
        {kHead, "no instrument arrives in the recording"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        EXPECT_FALSE(sim::ReadRecording(c.text, error));
        EXPECT_EQ(error, c.error);
    }
}

}  // namespace
