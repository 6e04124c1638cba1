// kvctl's helpers for device-supplied text and for adapters without a driver.
#include "Cli.h"
#include "DeviceFolder.h"
#include "JsonOutput.h"
#include "kvsdk.h"

#include <gtest/gtest.h>

#include <ctime>
#include <optional>

namespace {

// One case of the escaping table: name becomes the test name, raw is the device-supplied text and
// shown is the exact text expected back.
struct EscapeCase {
    const char *name;
    std::string raw;
    std::string shown;
};

class EscapeDeviceTextTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeDeviceTextTest, ControlCharactersAndBrokenUtf8AreEscaped)
{
    // Each instance compares the escaped form of raw with shown, byte for byte.
    EXPECT_EQ(kvctl::EscapeDeviceText(GetParam().raw), GetParam().shown);
}

// Worked through the table: a control byte, or a byte outside a well-formed UTF-8 character,
// becomes a three-digit octal escape (0x1B → \033, 0x7F → \177, 0x9B → \233), while newline, tab,
// CR and BEL use their letter forms and a backslash is doubled. Valid UTF-8 letters stay, but a C1
// control encoded as UTF-8 (C2 9B), a truncated sequence and an overlong one are escaped byte by
// byte. The literals are split before "2J" because \x would otherwise absorb the following hex
// digit, and NulAndDel passes a length so the embedded NUL is kept.
INSTANTIATE_TEST_SUITE_P(
    Texts, EscapeDeviceTextTest,
    ::testing::Values(EscapeCase{"PlainTextStays", "Readme.txt", "Readme.txt"},
                      EscapeCase{"Utf8Stays", "Grüße €", "Grüße €"},
                      EscapeCase{"EscapeSequence", "a\x1b]0;t\x07z", "a\\033]0;t\\az"},
                      EscapeCase{"NewlineAndTab", "a\nb\tc\r", "a\\nb\\tc\\r"},
                      EscapeCase{"BackslashIsDoubled", "a\\n", "a\\\\n"},
                      EscapeCase{"NulAndDel", std::string("a\0b\x7f", 4), "a\\000b\\177"},
                      EscapeCase{"C1ControlInUtf8", "a\xc2\x9b" "2J", "a\\302\\2332J"},
                      EscapeCase{"LoneC1Byte", "a\x9b" "2J", "a\\2332J"},
                      EscapeCase{"TruncatedSequence", "a\xe2\x82", "a\\342\\202"},
                      EscapeCase{"OverlongSlash", "\xc0\xaf", "\\300\\257"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(UnconfiguredAdapterHint, NamesEachAdapterAndItsFix)
{
    // A zero flag set gives no hint at all.
    EXPECT_EQ(kvctl::UnconfiguredAdapterHint(0), "");
    const std::string ftdi = kvctl::UnconfiguredAdapterHint(KV_UNCONFIGURED_FTDI);
    EXPECT_NE(ftdi.find("0403:E130"), std::string::npos);
    EXPECT_NE(ftdi.find("echo 0403 e130 > /sys/bus/usb-serial/drivers/ftdi_sio/new_id"), std::string::npos);
    // A hint for one flag must leave out the other adapter's id.
    EXPECT_EQ(ftdi.find("1C40"), std::string::npos);
    // With both bits OR-ed together, the hint contains the section for each adapter.
    const std::string both = kvctl::UnconfiguredAdapterHint(KV_UNCONFIGURED_FTDI | KV_UNCONFIGURED_VIRTUAL_COM);
    EXPECT_NE(both.find("0403:E130"), std::string::npos);
    EXPECT_NE(both.find("echo 1c40 05ac > /sys/bus/usb/drivers/cdc_acm/new_id"), std::string::npos);
}

// One listing entry as the device sends it, with the fields expected from it; size is empty when
// it is missing or not a number.
struct EntryCase {
    const char *name;
    std::string text;
    std::string fileName;
    std::optional<uint64_t> size;
    std::string iso;  // "" when the time is not usable
};

// Found by gtest through argument-dependent lookup, so failure messages show the raw entry text
// instead of the struct's bytes.
void PrintTo(const EntryCase &c, std::ostream *os)
{
    *os << c.text;
}

class DeviceEntryTest : public ::testing::TestWithParam<EntryCase> {};

TEST_P(DeviceEntryTest, FieldsAreReadOnlyWhenWellFormed)
{
    const EntryCase &c = GetParam();
    const kvctl::DeviceEntry e = kvctl::ParseDeviceEntry(c.text);
    EXPECT_EQ(e.name, c.fileName);
    EXPECT_EQ(e.size, c.size);
    EXPECT_EQ(e.IsoModified(), c.iso);
    // The time is set exactly when IsoModified gives text, so a rejected date leaves no time at
    // all.
    EXPECT_EQ(e.modified.has_value(), !c.iso.empty());
}

// An entry is name;size;dd.mm.yyyy;hh:mm:ss. The 31st of February is rejected rather than rolled
// into March, hour 24 is out of range, a bad size does not cost the time, and with fewer than four
// fields the whole text becomes the name.
INSTANTIATE_TEST_SUITE_P(
    Entries, DeviceEntryTest,
    ::testing::Values(EntryCase{"WellFormed", "a.txt;5;14.03.2026;09:26:53", "a.txt", 5, "2026-03-14T09:26:53"},
                      EntryCase{"DayThatDoesNotExist", "a.txt;5;31.02.2026;09:26:53", "a.txt", 5, ""},
                      EntryCase{"HourOutOfRange", "a.txt;5;14.03.2026;24:00:00", "a.txt", 5, ""},
                      EntryCase{"SizeNotANumber", "a.txt;5k;14.03.2026;09:26:53", "a.txt", std::nullopt,
                                "2026-03-14T09:26:53"},
                      EntryCase{"TooFewFields", "a.txt;5", "a.txt;5", std::nullopt, ""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(DeviceEntry, TimeIsTheLocalTimeOfTheFields)
{
    const kvctl::DeviceEntry e = kvctl::ParseDeviceEntry("a.txt;5;14.03.2026;09:26:53");
    ASSERT_TRUE(e.modified);
    // localtime_r turns the stamp back into local calendar fields: tm_year counts from 1900 (126 →
    // 2026) and tm_mon from 0 (2 → March), so the fields read from the text come back unchanged.
    std::tm tm {};
    ::localtime_r(&*e.modified, &tm);
    EXPECT_EQ(tm.tm_year, 126);
    EXPECT_EQ(tm.tm_mon, 2);
    EXPECT_EQ(tm.tm_mday, 14);
    EXPECT_EQ(tm.tm_hour, 9);
    EXPECT_EQ(tm.tm_min, 26);
    EXPECT_EQ(tm.tm_sec, 53);
}

TEST(JsonOutput, C1ControlsAreEscapedAndBrokenUtf8KeepsItsBytes)
{
    kvctl::Json object = kvctl::Json::object();
    kvctl::PutDeviceText(object, "a", "ä\xc2\x9b" "2J");
    kvctl::PutDeviceText(object, "b", "x\xff");
    // For invalid bytes the value is the escaped text x\377, whose backslash JSON doubles, and a
    // key with the suffix _hex carries the raw bytes in uppercase hex: 78 for 'x', FF for 0xFF.
    // With -1, JsonText gives the compact form with no whitespace.
    EXPECT_EQ(kvctl::JsonText(object, -1), "{\"a\":\"ä\\u009b2J\",\"b\":\"x\\\\377\",\"b_hex\":\"78FF\"}");
}

}  // namespace
