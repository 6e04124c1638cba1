/*
 * Reads, compares and sets the device clock and sends the firmware update request, each through an
 * SDK call on an open link number. SyncDeviceClock chains the parts: it reads the answer, parses
 * it with DeviceClockTime, compares it with ClockNeedsSetting and writes DeviceTimeText of the PC
 * time.
 */
#include "explorer/DeviceServices.h"

#include "devicelink/kvsdk.h"
#include "explorer/DeviceFileEntry.h"

#include <cstdlib>

namespace {
constexpr int kClockAnswerSize = 100;
constexpr int kFirmwareUpdateCommand = 0x1C;
constexpr int kMaxFirmwarePath = 99;
} // namespace

std::optional<std::time_t> DeviceClockTime(const char *answer, int length)
{
    if (!answer || length < 20)
        return std::nullopt;
    // The date starts after the uninterpreted first byte: day at 1, month at 4, year at 7, hour at
    // 12, minute at 15, second at 18; each LeadingDecimalValue read stops at the separator that
    // follows.
    if (answer[3] != '.' || answer[6] != '.' || answer[11] != ' ' || answer[14] != ':' || answer[17] != ':')
        return std::nullopt;
    std::tm fields{};
    fields.tm_mday = LeadingDecimalValue(answer + 1);
    fields.tm_mon = LeadingDecimalValue(answer + 4) - 1;
    fields.tm_year = LeadingDecimalValue(answer + 7) - 1900;
    fields.tm_hour = LeadingDecimalValue(answer + 12);
    fields.tm_min = LeadingDecimalValue(answer + 15);
    fields.tm_sec = LeadingDecimalValue(answer + 18);
    // -1 lets mktime decide whether daylight saving time applies to that local time.
    fields.tm_isdst = -1;
    if (fields.tm_year < 70 || fields.tm_mon < 0 || fields.tm_mon > 11 || fields.tm_mday < 1 || fields.tm_mday > 31
        || fields.tm_hour < 0 || fields.tm_hour > 23 || fields.tm_min < 0 || fields.tm_min > 59 || fields.tm_sec < 0
        || fields.tm_sec > 59)
        return std::nullopt;
    // mktime normalises days that pass the 1..31 check, so 31.02.2024 becomes 2 March and is
    // accepted.
    const std::time_t time = std::mktime(&fields);
    if (time == std::time_t(-1))
        return std::nullopt;
    return time;
}

bool ClockNeedsSetting(std::time_t device, std::time_t now)
{
    const long long difference = (long long)device - (long long)now;
    // A difference of 4 seconds either way sets the clock; 3 leaves it.
    return std::llabs(difference) > 3;
}

QByteArray DeviceTimeText(std::time_t time)
{
    std::tm local{};
    localtime_r(&time, &local);
    char text[64];
    const size_t n = std::strftime(text, sizeof text, "%d.%m.%Y %H:%M:%S", &local);
    return QByteArray(text, int(n));
}

void SyncDeviceClock(int link)
{
    char answer[kClockAnswerSize] = {};
    const int n = ReadDeviceClock(link, answer, kClockAnswerSize);
    const std::optional<std::time_t> device = DeviceClockTime(answer, n);
    if (!device)
        return;
    const std::time_t now = std::time(nullptr);
    if (!ClockNeedsSetting(*device, now))
        return;
    SetDeviceClock(link, DeviceTimeText(now).constData());
}

QByteArray FirmwareUpdatePayload(const QByteArray &devicePath)
{
    // A longer path is cut to its first 99 bytes; a shorter one passes unchanged.
    return devicePath.left(kMaxFirmwarePath);
}

bool RequestFirmwareUpdate(int link, const QByteArray &devicePath)
{
    const QByteArray payload = FirmwareUpdatePayload(devicePath);
    return ExecuteCommand(link, kFirmwareUpdateCommand, reinterpret_cast<const unsigned char *>(payload.constData()),
                          int(payload.size()), nullptr, 0)
        == 0;
}
