// Dates and times as FAT entries store them, and the clock they are taken from.
//
// A date is ((year - 1980) << 9) | (month << 5) | day, a time (hour << 11) | (minute << 5) |
// (second / 2); the creation time keeps the odd second in its tenths byte. Years outside 1980 to
// 2107 are held at the nearest end of that range.
#pragma once

#include <cstdint>
#include <functional>

namespace platform::image {

struct LocalTime {
  int year = 1980;
  int month = 1;  // 1 to 12
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

struct FatTimestamp {
  std::uint16_t date = 0;
  std::uint16_t time = 0;
  std::uint8_t tenths = 0;  // 10 ms units beyond `time`, creation time only
};

using Clock = std::function<LocalTime()>;

FatTimestamp to_fat_timestamp(const LocalTime& time);
// The host's local time now.
LocalTime local_time_now();

}  // namespace platform::image
