// Date and time texts of the device: the clock answer, the clock and file time setting
// and the time fields of a folder entry. All in the PC's local time zone.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <string_view>

namespace kvsim {

// Reads "d.m.Y H:M:S" (day, month, hours, minutes and seconds with one or two digits, the
// year with four; trailing NUL bytes are tolerated) as local time. Nothing on a malformed
// text or a date that does not exist.
std::optional<std::time_t> ParseDeviceDateTime(std::string_view text);

// The 20-byte clock answer: one byte with the weekday (0 = Sunday .. 6), then
// "dd.mm.yyyy hh:mm:ss".
std::string FormatClockAnswer(std::time_t t);

// "dd.mm.yyyy;hh:mm:ss" as used in a folder entry.
std::string FormatListingDateTime(std::time_t t);

}  // namespace kvsim
