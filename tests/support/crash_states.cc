#include "tests/support/crash_states.h"

#include <algorithm>
#include <random>
#include <set>
#include <unordered_set>

namespace image_tests {

namespace {

constexpr std::size_t kUnit = 512;

struct UnitWrite {
  std::uint64_t unit = 0;
  const std::uint8_t* bytes = nullptr;
};

// The recorded writes cut into units, grouped by the flushes between them.
std::vector<std::vector<UnitWrite>> intervals_of(
    const std::vector<test_doubles::DeviceEvent>& events) {
  std::vector<std::vector<UnitWrite>> intervals(1);
  for (const auto& event : events) {
    if (event.flush) {
      intervals.emplace_back();
      continue;
    }
    for (std::size_t at = 0; at < event.bytes.size(); at += kUnit) {
      intervals.back().push_back({event.first + at / kUnit, event.bytes.data() + at});
    }
  }
  return intervals;
}

// FNV-1a over the units a run may have changed: equal images, equal digests.
std::uint64_t digest(const std::vector<std::uint8_t>& image,
                     const std::vector<std::uint64_t>& units) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const std::uint64_t unit : units) {
    for (std::size_t i = 0; i < kUnit; ++i) {
      hash = (hash ^ image[unit * kUnit + i]) * 1099511628211ull;
    }
  }
  return hash;
}

void put(std::vector<std::uint8_t>& image, std::uint64_t unit, const std::uint8_t* bytes) {
  std::copy_n(bytes, kUnit, image.begin() + static_cast<std::ptrdiff_t>(unit * kUnit));
}

}  // namespace

std::vector<std::uint64_t> units_written(const std::vector<test_doubles::DeviceEvent>& events) {
  std::set<std::uint64_t> units;
  for (const auto& event : events) {
    for (std::size_t at = 0; at < event.bytes.size(); at += kUnit) {
      units.insert(event.first + at / kUnit);
    }
  }
  return {units.begin(), units.end()};
}

CrashStateCounts for_each_crash_state(std::vector<std::uint8_t> base,
                                      const std::vector<test_doubles::DeviceEvent>& events,
                                      const CrashStateLimits& limits, const CrashCheck& check) {
  const auto intervals = intervals_of(events);
  const std::vector<std::uint64_t> touched = units_written(events);
  std::vector<std::uint8_t> prefix = base;  // every interval before the current one
  std::vector<std::uint8_t>& image = base;
  std::mt19937 random(limits.seed);
  std::unordered_set<std::uint64_t> seen;
  CrashStateCounts counts;
  counts.intervals = intervals.size();
  for (std::size_t interval = 0; interval < intervals.size(); ++interval) {
    const auto& writes = intervals[interval];
    const bool every = writes.size() <= limits.all_subsets_up_to;
    counts.sampled_intervals += every ? 0 : 1;
    const std::uint64_t rounds = every ? std::uint64_t{1} << writes.size() : limits.samples;
    std::vector<bool> chosen(writes.size());
    for (std::uint64_t round = 0; round < rounds; ++round) {
      for (std::size_t i = 0; i < writes.size(); ++i) {
        chosen[i] = every ? ((round >> i) & 1) != 0 : (random() & 1) != 0;
        if (chosen[i]) {
          put(image, writes[i].unit, writes[i].bytes);
        }
      }
      const bool fresh = seen.insert(digest(image, touched)).second;
      counts.states += fresh ? 1 : 0;
      if (fresh && !check(image, interval)) {
        return counts;
      }
      for (std::size_t i = 0; i < writes.size(); ++i) {
        if (chosen[i]) {
          put(image, writes[i].unit, prefix.data() + writes[i].unit * kUnit);
        }
      }
    }
    for (const UnitWrite& write : writes) {  // the flush: all of it is on the medium
      put(prefix, write.unit, write.bytes);
      put(image, write.unit, write.bytes);
    }
  }
  return counts;
}

}  // namespace image_tests
