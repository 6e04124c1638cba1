/*
 * Converts between time_t and the device's clock text "DD.MM.YYYY HH:MM:SS" in local time.
 * ParseDeviceDateTime reads and checks the text with small cursor helpers; the formatters write
 * the clock answer, a weekday byte before the text, and the listing form, which puts a semicolon
 * between date and time.
 */
#include "ClockText.h"

#include <cstdio>

namespace kvsim {
namespace {

// Reads 1..max_digits decimal digits at `pos`.
bool ReadNumber(std::string_view text, size_t& pos, size_t min_digits, size_t max_digits,
                int& value) {
  // Stops at the first non-digit or after max_digits, so reading "123" with a maximum of 2 gives
  // 12 and leaves pos at "3".
  size_t digits = 0;
  value = 0;
  while (pos < text.size() && digits < max_digits && text[pos] >= '0' && text[pos] <= '9') {
    value = value * 10 + (text[pos] - '0');
    ++pos;
    ++digits;
  }
  return digits >= min_digits;
}

bool Expect(std::string_view text, size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

std::string Format(std::time_t t, const char* pattern) {
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return {};
  char buf[64];
  const size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
  // strftime returns 0 when the result does not fit in 64 bytes, which gives an empty string.
  return std::string(buf, n);
}

}  // namespace

std::optional<std::time_t> ParseDeviceDateTime(std::string_view text) {
  while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
  int day, month, year, hour, minute, second;
  size_t pos = 0;
  // The year needs exactly four digits and nothing may follow the seconds: "1.2.2024 3:04:05"
  // parses, "01.02.24 10:00:00" does not.
  if (!ReadNumber(text, pos, 1, 2, day) || !Expect(text, pos, '.') ||
      !ReadNumber(text, pos, 1, 2, month) || !Expect(text, pos, '.') ||
      !ReadNumber(text, pos, 4, 4, year) || !Expect(text, pos, ' ') ||
      !ReadNumber(text, pos, 1, 2, hour) || !Expect(text, pos, ':') ||
      !ReadNumber(text, pos, 1, 2, minute) || !Expect(text, pos, ':') ||
      !ReadNumber(text, pos, 1, 2, second) || pos != text.size()) {
    return std::nullopt;
  }
  // These range checks reject values mktime would otherwise quietly roll over, such as hour 24.
  if (year < 1970 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 ||
      minute > 59 || second > 59) {
    return std::nullopt;
  }
  std::tm tm{};
  tm.tm_mday = day;
  tm.tm_mon = month - 1;
  tm.tm_year = year - 1900;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // -1 lets mktime decide daylight saving time for the local zone.
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  // mktime normalises 31.02. into March: such a date does not exist.
  if (t == static_cast<std::time_t>(-1) || tm.tm_mday != day || tm.tm_mon != month - 1) {
    return std::nullopt;
  }
  return t;
}

std::string FormatClockAnswer(std::time_t t) {
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return {};
  // The first byte is tm_wday as a raw value from 0 to 6, Sunday being 0, not a digit character.
  std::string answer(1, static_cast<char>(tm.tm_wday));
  answer += Format(t, "%d.%m.%Y %H:%M:%S");
  return answer;
}

std::string FormatListingDateTime(std::time_t t) { return Format(t, "%d.%m.%Y;%H:%M:%S"); }

}  // namespace kvsim
