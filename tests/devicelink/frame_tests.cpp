/*
 * Tests the frame codec, port name parsing and serial name recognition. BuildFrame wraps a buffer,
 * whose first byte is the command and the rest payload, into a full frame in place; each built
 * frame must then pass CheckFrame and announce its own length through AnnouncedFrameLength. The
 * cases cover both frame forms at their size limits, checksum failures, and how a port name with
 * an optional ":address" suffix and bracketed label splits into name and address.
 */
#include "Frame.h"
#include "SDKApp.h"

#include <gtest/gtest.h>

namespace {

struct FrameCase {
    const char *name;
    size_t payload;
    std::vector<uint8_t> head;  // the bytes before the payload
};

class BuildFrameTest : public ::testing::TestWithParam<FrameCase> {};

TEST_P(BuildFrameTest, LayoutAndChecksum)
{
    const FrameCase &c = GetParam();
    kv::Bytes buffer{0x17};
    // Payload byte i is i * 7 truncated to 8 bits, so every position holds a known value once the
    // header moves it.
    for (size_t i = 0; i < c.payload; ++i)
        buffer.push_back(uint8_t(i * 7));
    kv::BuildFrame(buffer, 0x101);  // only the low 8 bits of the address travel

    // The frame is the header, the untouched payload and one checksum byte.
    ASSERT_EQ(buffer.size(), c.head.size() + c.payload + 1);
    EXPECT_EQ(kv::Bytes(buffer.begin(), buffer.begin() + std::ptrdiff_t(c.head.size())), c.head);
    for (size_t i = 0; i < c.payload; ++i)
        ASSERT_EQ(buffer[c.head.size() + i], uint8_t(i * 7)) << "payload byte " << i;
    EXPECT_EQ(kv::CheckFrame(buffer), kv::FrameCheck::Ok);
    EXPECT_EQ(kv::AnnouncedFrameLength(buffer.data()), buffer.size());
}

// Up to 255 payload bytes use the 0x02 form with one length byte; from 256 the 0x01 form uses two,
// low byte first: 256 gives 0x00, 0x01.
INSTANTIATE_TEST_SUITE_P(Forms, BuildFrameTest,
                         ::testing::Values(FrameCase{"Empty", 0, {0x02, 0x01, 0x17, 0x00}},
                                           FrameCase{"ShortMax", 255, {0x02, 0x01, 0x17, 0xFF}},
                                           FrameCase{"LongMin", 256, {0x01, 0x01, 0x17, 0x00, 0x01}},
                                           FrameCase{"LongMax", 65535, {0x01, 0x01, 0x17, 0xFF, 0xFF}}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Frame, IdentificationRequestIsTheKnownFiveBytes)
{
    kv::Bytes buffer{0xF0};
    kv::BuildFrame(buffer, 1);
    // In this frame the final byte 0xF1 equals 0x01 + 0xF0 + 0x00.
    EXPECT_EQ(buffer, (kv::Bytes{0x02, 0x01, 0xF0, 0x00, 0xF1}));
}

TEST(Frame, CheckFindsEmptyAndBadSums)
{
    EXPECT_EQ(kv::CheckFrame({}), kv::FrameCheck::Empty);
    EXPECT_EQ(kv::CheckFrame({0x02, 0x01, 0x00, 0x00, 0x02}), kv::FrameCheck::Checksum);
    EXPECT_EQ(kv::CheckFrame({0x02, 0x01, 0x00, 0x00, 0x01}), kv::FrameCheck::Ok);
    // A good frame with one more byte behind it no longer checks.
    EXPECT_EQ(kv::CheckFrame({0x02, 0x01, 0x00, 0x00, 0x01, 0x5A}), kv::FrameCheck::Checksum);
    // A first byte that starts neither form gives length 0.
    EXPECT_EQ(kv::AnnouncedFrameLength(kv::Bytes{0x55, 1, 2, 3, 4}.data()), 0u);
}

struct NameCase {
    const char *given;
    const char *name;
    int address;
};

class PortNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(PortNameTest, SplitsNameAndAddress)
{
    const auto parsed = kv::ParsePortName(GetParam().given);
    EXPECT_EQ(parsed.name, GetParam().name);
    EXPECT_EQ(parsed.address, GetParam().address);
}

// A trailing colon with nothing after it stays part of the name with address 1, a non-numeric
// suffix gives address 0, and colons inside by-path names are kept.
INSTANTIATE_TEST_SUITE_P(
    Names, PortNameTest,
    ::testing::Values(NameCase{"COM3:2", "COM3", 2}, NameCase{"COM7:", "COM7:", 1}, NameCase{"COM7:x", "COM7", 0},
                      NameCase{"COM7", "COM7", 1}, NameCase{"/dev/ttyUSB0:3", "/dev/ttyUSB0", 3},
                      NameCase{"/dev/ttyUSB0 [Qel Virtual COM]", "/dev/ttyUSB0", 1},
                      NameCase{"/dev/ttyACM1:4 [TR-6 Reader]", "/dev/ttyACM1", 4},
                      // by-path names carry colons of their own
                      NameCase{"/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0",
                               "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0", 1},
                      NameCase{"RB-KV 1234:2", "RB-KV 1234", 2}));

TEST(PortName, SerialNamesAreComOrDevicePaths)
{
    EXPECT_TRUE(kv::IsSerialName("COM3"));
    EXPECT_TRUE(kv::IsSerialName("\\\\.\\COM12"));
    EXPECT_TRUE(kv::IsSerialName("/dev/pts/4"));
    // The COM prefix must match exactly, in upper case, and a path must start with /dev.
    EXPECT_FALSE(kv::IsSerialName("com7"));  // the test is exact
    EXPECT_FALSE(kv::IsSerialName("KV-Reader"));
    EXPECT_FALSE(kv::IsSerialName("dev/ttyS0"));
}

}  // namespace
