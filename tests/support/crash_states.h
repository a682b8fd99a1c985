// The states a power loss can leave behind, built from the recording of a run's writes and
// flushes (testing/image/recording_block_device.h) on a device of 512-byte sectors.
//
// The medium is taken to keep each 512-byte unit whole and nothing more: every write made before
// a flush is on it; of the units written since the last flush, any subset is (every subset when
// there are few, a sample drawn with a fixed seed when there are many), and a unit written twice
// shows either version. The state after the last write is one of them. Each distinct image is
// offered once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "testing/image/recording_block_device.h"

namespace image_tests {

struct CrashStateLimits {
  std::size_t all_subsets_up_to = 8;  // units written in one flush interval
  std::size_t samples = 48;           // subsets drawn from a larger interval
  std::uint32_t seed = 7;
};

struct CrashStateCounts {
  std::size_t intervals = 0;          // flush intervals of the recording
  std::size_t sampled_intervals = 0;  // of them, those too large for every subset
  std::size_t states = 0;             // distinct images offered
};

// `check` gets each state's image and the flush interval it lies in; returning false stops the
// walk.
using CrashCheck =
    std::function<bool(const std::vector<std::uint8_t>& image, std::size_t interval)>;

// The 512-byte units the recording writes, ascending: the only ones in which its states differ.
std::vector<std::uint64_t> units_written(const std::vector<test_doubles::DeviceEvent>& events);

CrashStateCounts for_each_crash_state(std::vector<std::uint8_t> base,
                                      const std::vector<test_doubles::DeviceEvent>& events,
                                      const CrashStateLimits& limits, const CrashCheck& check);

}  // namespace image_tests
