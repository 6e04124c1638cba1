// kvctl commands about the device itself: ident, clock, key, firmware, raw.
#include "Cli.h"
#include "JsonOutput.h"

#include "kvsdk.h"

#include <cstdio>
#include <ctime>
#include <string>

namespace kvctl {

namespace {

// The clock answer: one byte, then "dd.mm.yyyy hh:mm:ss".
bool IsClockText(const char *t, int n)
{
    // The answer has one leading byte, so the text's offsets move up by one: "dd.mm.yyyy hh:mm:ss"
    // needs its dots at 3 and 6, the blank at 11 and the colons at 14 and 17, and at least 20
    // bytes in all.
    return n >= 20 && t[3] == '.' && t[6] == '.' && t[11] == ' ' && t[14] == ':' && t[17] == ':';
}

// "dd.mm.yyyy hh:mm:ss" as {"time": "yyyy-mm-ddThh:mm:ss"}; the device's clock has no zone.
void PrintClock(const Options &o, const std::string &text)
{
    if (!o.json) {
        std::printf("%s\n", EscapeDeviceText(text).c_str());
        return;
    }
    Json document = Json::object();
    // Offsets into the 19-character "dd.mm.yyyy hh:mm:ss": the year is 6..9, the month 3..4, the
    // day 0..1 and the time 11..18. Callers pass only text of that shape (checked by IsClockText,
    // or made by strftime).
    PutDeviceText(document, "time",
                  text.substr(6, 4) + "-" + text.substr(3, 2) + "-" + text.substr(0, 2) + "T" + text.substr(11, 8));
    PrintJson(document);
}

// Longest firmware path the device takes.
constexpr size_t kMaxFirmwarePath = 99;

}  // namespace

int CmdIdent(const Options &o, const Args &args)
{
    if (!args.empty())
        return Complain(kUsage, "ident takes no arguments");
    Link link(o);
    if (!link.ok())
        return link.OpenFailure();
    char ident[64];
    const int n = ReadDeviceIdent(link.handle(), ident, sizeof ident);
    if (n < 0)
        return link.Fail("send its identification");
    const std::string text(ident, size_t(n));
    if (o.json) {
        Json document = Json::object();
        PutDeviceText(document, "ident", text);
        PrintJson(document);
    } else {
        std::printf("%s\n", EscapeDeviceText(text).c_str());
    }
    return kOk;
}

int CmdClock(const Options &o, const Args &args)
{
    // "--set" counts only as the single argument; anything else, including extra arguments after
    // it, is a usage error.
    const bool set = args.size() == 1 && args[0] == "--set";
    if (!args.empty() && !set)
        return Complain(kUsage, "usage: kvctl clock [--set]");
    // The link opens only after the arguments are accepted, so a usage error never touches the
    // device. The other commands follow the same order.
    Link link(o);
    if (!link.ok())
        return link.OpenFailure();
    if (set) {
        const std::time_t t = std::time(nullptr);
        std::tm local {};
        char now[64];
        // localtime_r answers null when the time cannot be broken down, and strftime answers 0
        // when the result does not fit the buffer; either way nothing is sent.
        if (!::localtime_r(&t, &local) || std::strftime(now, sizeof now, "%d.%m.%Y %H:%M:%S", &local) == 0)
            return Complain(kFailed, "clock: the local time cannot be expressed");
        if (SetDeviceClock(link.handle(), now) < 0)
            return link.Fail(std::string("set its clock to ") + now);
        // Shows the time that was sent, not a reading taken back from the device.
        PrintClock(o, now);
        return kOk;
    }
    char text[100];
    const int n = ReadDeviceClock(link.handle(), text, sizeof text);
    if (n < 0)
        return link.Fail("send its clock");
    // The shape is checked here so that PrintClock's fixed substrings stay inside the answer.
    if (!IsClockText(text, n))
        return Complain(kFailed, "the device's answer to the clock query is not a date and time");
    // Drops the leading byte and keeps the 19 characters of date and time.
    PrintClock(o, std::string(text + 1, 19));
    return kOk;
}

int CmdKey(const Options &o, const Args &args)
{
    if (args.size() != 3 || (args[0] != "--lf" && args[0] != "--hf"))
        return Complain(kUsage, "usage: kvctl key --lf|--hf NUMBER HEX");
    const bool lf = args[0] == "--lf";
    // The key writer's limits: LF keys 1 to 3 with 8 hex digits in 4 bytes,
    // HF keys 1 to 12 with 12 hex digits in 6 bytes.
    const long maxNumber = lf ? 3 : 12;
    // At most 8 or 12 digits means the value always fits in 4 or 6 bytes, so the loop below loses
    // no digits.
    const size_t maxDigits = lf ? 8 : 12;
    const int byteCount = lf ? 4 : 6;
    const auto number = ParseInteger(args[1], 1, maxNumber);
    if (!number)
        return Complain(kUsage, "key: NUMBER must be 1 to " + std::to_string(maxNumber));
    const auto value = ParseHexNumber(args[2], maxDigits);
    if (!value)
        return Complain(kUsage, "key: HEX must be 1 to " + std::to_string(maxDigits) + " hexadecimal digits");
    // Sized for HF keys; LF keys use only the first 4 bytes.
    unsigned char bytes[6];
    // For example, the LF value 0x12345678 gives 78 56 34 12.
    for (int i = 0; i < byteCount; ++i)
        bytes[i] = uint8_t(*value >> (8 * i));  // little-endian
    Link link(o);
    if (!link.ok())
        return link.OpenFailure();
    if (WriteKey(link.handle(), int(*number), bytes, byteCount) < 0)
        return link.Fail("store " + std::string(lf ? "LF" : "HF") + " key " + std::to_string(*number));
    return kOk;
}

int CmdFirmware(const Options &o, const Args &args)
{
    if (args.size() != 1 || args[0].empty())
        return Complain(kUsage, "usage: kvctl firmware DEVICEFILE (for example /FW/Update.cry)");
    const std::string &path = args[0];
    // Checked before the link opens, so a long path is a usage error and is never sent.
    if (path.size() > kMaxFirmwarePath)
        return Complain(kUsage, "firmware: the device takes paths of at most 99 characters");
    Link link(o);
    if (!link.ok())
        return link.OpenFailure();
    const auto *data = reinterpret_cast<const unsigned char *>(path.data());
    // The path goes as the payload without a terminating NUL, and no answer is read back; any
    // nonzero result counts as failure.
    if (ExecuteCommand(link.handle(), 0x1C, data, int(path.size()), nullptr, 0) != 0)
        return link.Fail("start the firmware update from " + EscapeDeviceText(path));
    // The device restarts now; its line goes away.
    link.Close();
    std::printf("firmware update started; the device restarts, connect again when it is ready\n");
    return kOk;
}

int CmdRaw(const Options &o, const Args &args)
{
    if (args.empty())
        return Complain(kUsage, "usage: kvctl raw CMD [HEX]");
    const auto command = ParseHexNumber(args[0], 2);
    if (!command)
        return Complain(kUsage, "raw: CMD is a command code in hexadecimal (00 to FF)");
    // Joining the remaining arguments lets "01 02", "0102" and "01:02" all give the same payload;
    // the trailing blank is skipped by ParseHexBytes.
    std::string hex;
    for (size_t i = 1; i < args.size(); ++i)
        hex += args[i] + " ";
    const auto payload = ParseHexBytes(hex);
    if (!payload)
        return Complain(kUsage, "raw: HEX must be pairs of hexadecimal digits");
    // 65535 is the most the payload may hold; the answer buffer below has the same size.
    if (payload->size() > 65535)
        return Complain(kUsage, "raw: at most 65535 payload bytes");
    Link link(o);
    if (!link.ok())
        return link.OpenFailure();
    std::vector<unsigned char> answer(65535);
    const int n = ExecuteCommand(link.handle(), int(*command), payload->data(), int(payload->size()), answer.data(),
                                 int(answer.size()));
    if (n < 0) {
        char code[8];
        std::snprintf(code, sizeof code, "0x%02X", unsigned(*command));
        return link.Fail(std::string("carry out command ") + code);
    }
    // The answer prints as uppercase hex pairs separated by blanks; an empty answer prints an
    // empty line.
    for (int i = 0; i < n; ++i)
        std::printf(i ? " %02X" : "%02X", answer[size_t(i)]);
    std::printf("\n");
    return kOk;
}

}  // namespace kvctl
