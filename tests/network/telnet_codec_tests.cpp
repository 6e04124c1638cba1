// The Telnet side of a network port, byte by byte: escaping, negotiation
// and the COM-port answers, each also split across reads.
#include "SDKApp.h"
#include "platform/NetworkPort.h"
#include "platform/TelnetCodec.h"

#include <gtest/gtest.h>

namespace {

using kv::net::Bytes;
using kv::net::CTelnetCodec;
constexpr uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;

// A codec after the client's greeting, with the far side's bytes fed one
// read at a time.
struct Session {
    CTelnetCodec codec;
    Bytes greeting = codec.Greeting();
    Bytes data, replies;
    void Feed(const Bytes &in) { codec.Decode(in.data(), in.size(), data, replies); }
    void FeedByteByByte(const Bytes &in)
    {
        for (uint8_t b : in)
            codec.Decode(&b, 1, data, replies);
    }
};

TEST(TelnetCodec, GreetingOffersComPortBinaryAndSuppressedGoAhead)
{
    Session s;
    EXPECT_EQ(s.greeting, (Bytes{IAC, WILL, 44, IAC, WILL, 0, IAC, WILL, 3, IAC, DO, 0, IAC, DO, 3}));
    EXPECT_FALSE(s.codec.ComPortDecided());
}

TEST(TelnetCodec, IacIsDoubledOnTheWayOutAndSingledOnTheWayIn)
{
    Session s;
    s.Feed({IAC, DO, 0, IAC, WILL, 0});  // binary both ways
    ASSERT_TRUE(s.codec.BinaryOut());
    ASSERT_TRUE(s.codec.BinaryIn());
    Bytes out;
    const Bytes device{0x02, 0xFF, 0x0D, 0x00, 0xFF, 0xFF};
    s.codec.EncodeData(device.data(), device.size(), out);
    EXPECT_EQ(out, (Bytes{0x02, IAC, IAC, 0x0D, 0x00, IAC, IAC, IAC, IAC}));

    // The same stream back, also in single bytes: an IAC pair may be split.
    s.FeedByteByByte(out);
    EXPECT_EQ(s.data, device);
    EXPECT_TRUE(s.replies.empty());
}

TEST(TelnetCodec, CarriageReturnTravelsAsCrNulOutsideBinaryMode)
{
    Session s;
    s.Feed({IAC, DONT, 0, IAC, WONT, 0});  // the far side refuses binary
    Bytes out;
    const Bytes device{'\r', 'A', '\r', 0x00};
    s.codec.EncodeData(device.data(), device.size(), out);
    EXPECT_EQ(out, (Bytes{'\r', 0, 'A', '\r', 0, 0x00}));
    s.Feed(out);
    EXPECT_EQ(s.data, device);
}

struct NegotiationCase {
    const char *name;
    Bytes in;
    Bytes replies;
};

class TelnetNegotiation : public ::testing::TestWithParam<NegotiationCase> {};

TEST_P(TelnetNegotiation, AnswersOnlyChangesOfState)
{
    Session s;
    s.Feed(GetParam().in);
    EXPECT_EQ(s.replies, GetParam().replies);
    EXPECT_TRUE(s.data.empty());
    // Split in single bytes, the answer is the same.
    Session split;
    split.FeedByteByByte(GetParam().in);
    EXPECT_EQ(split.replies, GetParam().replies);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TelnetNegotiation,
    ::testing::Values(
        // What a device server says first: our pending offers are taken
        // without a further word, the echo it offers is refused.
        NegotiationCase{"ServerGreeting",
                        {IAC, WILL, 3, IAC, DO, 3, IAC, WILL, 1, IAC, DONT, 1, IAC, DO, 0, IAC, WILL, 0, IAC, DO, 44},
                        {IAC, DONT, 1}},
        NegotiationCase{"UnknownOptionRefused", {IAC, DO, 24, IAC, WILL, 31}, {IAC, WONT, 24, IAC, DONT, 31}},
        // A second DO for an option that is on already must not be answered,
        // or two ends that both confirm talk in a loop.
        NegotiationCase{"NoLoopOnRepeatedRequests", {IAC, DO, 0, IAC, DO, 0, IAC, WILL, 3, IAC, WILL, 3}, {}},
        NegotiationCase{"SwitchedOffAfterAgreement", {IAC, DO, 44, IAC, DONT, 44}, {IAC, WONT, 44}},
        NegotiationCase{"CommandsWithoutOptionsCarryNothing", {IAC, 241, IAC, 249}, {}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(TelnetCodec, RefusedComPortIsDecided)
{
    Session s;
    s.Feed({IAC, DONT, 44});
    EXPECT_TRUE(s.codec.ComPortDecided());
    EXPECT_FALSE(s.codec.ComPortAccepted());
    EXPECT_TRUE(s.replies.empty());  // a refusal of a pending offer is not answered
}

TEST(TelnetCodec, ComPortAnswersAreReadAcrossReadsAndAmidData)
{
    Session s;
    s.Feed({IAC, DO, 44});
    ASSERT_TRUE(s.codec.ComPortAccepted());
    // 0x0000FFFF baud: the value's IAC bytes come doubled. Device bytes
    // before and after the answer stay the device's.
    const Bytes stream{'a', IAC, SB, 44, 101, 0, 0, IAC, IAC, IAC, IAC, IAC, SE, 'b',
                       IAC, SB, 44, 112, 3, IAC, SE};
    EXPECT_FALSE(s.codec.Answered(kv::net::kSetBaudRate));
    s.FeedByteByByte(stream);
    EXPECT_EQ(s.data, (Bytes{'a', 'b'}));
    EXPECT_TRUE(s.codec.Answered(kv::net::kSetBaudRate));
    EXPECT_TRUE(s.codec.Answered(kv::net::kPurgeData));
    EXPECT_FALSE(s.codec.Answered(kv::net::kSetParity));
    EXPECT_EQ(s.codec.ReportedBaud(), 0xFFFFu);
}

TEST(TelnetCodec, ComPortRequestEscapesItsValue)
{
    Bytes out;
    CTelnetCodec::ComPortBaud(19200, out);
    EXPECT_EQ(out, (Bytes{IAC, SB, 44, 1, 0, 0, 0x4B, 0x00, IAC, SE}));
    out.clear();
    CTelnetCodec::ComPortBaud(0xFF00, out);
    EXPECT_EQ(out, (Bytes{IAC, SB, 44, 1, 0, 0, IAC, IAC, 0x00, IAC, SE}));
}

struct NameCase {
    const char *given;
    bool valid;
    bool telnet;
    const char *host;
    const char *port;
    int address;
};

class NetworkNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(NetworkNames, SplitIntoEndpointAndAddress)
{
    const NameCase &c = GetParam();
    EXPECT_TRUE(kv::IsNetworkName(c.given));
    EXPECT_FALSE(kv::IsSerialName(c.given));  // "COM" in a host name is no serial port
    const kv::ParsedPortName parsed = kv::ParsePortName(c.given);
    EXPECT_EQ(parsed.address, c.address);
    kv::NetworkEndpoint endpoint;
    ASSERT_EQ(kv::ParseNetworkName(parsed.name, endpoint), c.valid) << parsed.name;
    if (c.valid) {
        EXPECT_EQ(endpoint.telnet, c.telnet);
        EXPECT_EQ(endpoint.host, c.host);
        EXPECT_EQ(endpoint.port, c.port);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NetworkNames,
    ::testing::Values(NameCase{"rfc2217://COMSERVER:4000", true, true, "COMSERVER", "4000", 1},
                      NameCase{"SOCKET://192.168.1.7:23", true, false, "192.168.1.7", "23", 1},
                      NameCase{"socket://[::1]:4000:2", true, false, "::1", "4000", 2},
                      NameCase{"rfc2217://host:4000:x", true, true, "host", "4000", 0},
                      NameCase{"rfc2217://host:4000 [label]", true, true, "host", "4000", 1},
                      NameCase{"socket://host", false, false, "", "", 1},
                      NameCase{"socket://host:0", false, false, "", "", 1},
                      NameCase{"socket://host:65536", false, false, "", "", 1},
                      NameCase{"socket://:4000", false, false, "", "", 1},
                      NameCase{"socket://[127.0.0.1]:4000", false, false, "", "", 1},
                      NameCase{"socket://[::1:4000", false, false, "", "", 1},
                      NameCase{"socket://host:4000:", false, false, "", "", 1}),
    [](const auto &info) { return "case" + std::to_string(info.index); });

}  // namespace
