// kvctl's helpers for device-supplied text and for adapters without a driver.
#include "Cli.h"
#include "kvsdk.h"

#include <gtest/gtest.h>

namespace {

struct EscapeCase {
    const char *name;
    std::string raw;
    std::string shown;
};

class EscapeDeviceTextTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeDeviceTextTest, ControlCharactersAndBrokenUtf8AreEscaped)
{
    EXPECT_EQ(kvctl::EscapeDeviceText(GetParam().raw), GetParam().shown);
}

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
    EXPECT_EQ(kvctl::UnconfiguredAdapterHint(0), "");
    const std::string ftdi = kvctl::UnconfiguredAdapterHint(KV_UNCONFIGURED_FTDI);
    EXPECT_NE(ftdi.find("0403:E130"), std::string::npos);
    EXPECT_NE(ftdi.find("echo 0403 e130 > /sys/bus/usb-serial/drivers/ftdi_sio/new_id"), std::string::npos);
    EXPECT_EQ(ftdi.find("1C40"), std::string::npos);
    const std::string both = kvctl::UnconfiguredAdapterHint(KV_UNCONFIGURED_FTDI | KV_UNCONFIGURED_VIRTUAL_COM);
    EXPECT_NE(both.find("0403:E130"), std::string::npos);
    EXPECT_NE(both.find("echo 1c40 05ac > /sys/bus/usb/drivers/cdc_acm/new_id"), std::string::npos);
}

}  // namespace
