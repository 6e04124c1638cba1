#pragma once

#include <QByteArray>

#include <ctime>
#include <optional>

// The device services that are not about files: the device clock and the
// firmware update request.

// The calendar time of a device clock answer (one byte the explorer does not
// interpret, then "dd.mm.yyyy hh:mm:ss"), taken as local time; none when the
// answer is shorter than 20 bytes, lacks a separator at its place or does
// not name a valid time (year before 1970, month outside 1..12, day outside
// 1..31, hour above 23, minute or second above 59).
std::optional<std::time_t> DeviceClockTime(const char *answer, int length);

// True when the device clock is 4 seconds or more off.
bool ClockNeedsSetting(std::time_t device, std::time_t now);

// The PC time as the device takes it: "%d.%m.%Y %H:%M:%S" in local time.
QByteArray DeviceTimeText(std::time_t time);

// Sets the device clock on link to the PC clock when they differ by 4
// seconds or more. Failures are not reported.
void SyncDeviceClock(int link);

// The firmware update request's payload: the device path, cut to 99 bytes.
QByteArray FirmwareUpdatePayload(const QByteArray &devicePath);

// Sends the firmware update request (0x1C) for devicePath; true when the
// device accepted it with an empty answer.
bool RequestFirmwareUpdate(int link, const QByteArray &devicePath);
