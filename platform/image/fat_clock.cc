/*
 * Packs a calendar time into the FAT date and time words, holding it within the years they can
 * express, and reads the host's local time in the form that the packing takes.
 */
#include "platform/image/fat_clock.h"

#include <algorithm>
#include <ctime>

namespace platform::image {

FatTimestamp to_fat_timestamp(const LocalTime& time) {
  LocalTime t = time;
  if (t.year < 1980) {
    t = LocalTime{};
  } else if (t.year > 2107) {
    t = {2107, 12, 31, 23, 59, 59};
  }
  // Clamping keeps an out-of-range value from spilling into the neighbouring bit fields.
  const auto field = [](int value, int low, int high) {
    return static_cast<unsigned>(std::clamp(value, low, high));
  };
  // 15 March 2024 gives 44 << 9 | 3 << 5 | 15 = 0x586F.
  const unsigned date =
      (field(t.year, 1980, 2107) - 1980) << 9 | field(t.month, 1, 12) << 5 | field(t.day, 1, 31);
  const unsigned second = field(t.second, 0, 59);
  // Time is stored in two-second units; an odd second survives as 100 in the last field, so 31
  // becomes 15 and 100.
  const unsigned clock_time = field(t.hour, 0, 23) << 11 | field(t.minute, 0, 59) << 5 | second / 2;
  return {static_cast<std::uint16_t>(date), static_cast<std::uint16_t>(clock_time),
          static_cast<std::uint8_t>((second % 2) * 100)};
}

LocalTime local_time_now() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  // If the conversion fails, `parts` stays zero and yields the year 1900, which to_fat_timestamp()
  // replaces with a default LocalTime.
  if (const std::tm* local = std::localtime(&now); local != nullptr) {
    parts = *local;
  }
  return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
          parts.tm_hour,        parts.tm_min,     std::min(parts.tm_sec, 59)};
}

}  // namespace platform::image
