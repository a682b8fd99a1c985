// The replacement every failure-safety test runs: a file with a long name made by mtools is
// replaced the way the programs replace a file (a temporary beside it, written, closed and
// renamed over it), and the volume is flushed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/image/block_device.h"
#include "tests/support/image_tools.h"

namespace image_tests {

struct ReplacementScenario {
  std::vector<std::uint8_t> base_image;  // with the target in place
  std::vector<std::uint8_t> old_content;
  std::vector<std::uint8_t> new_content;
};

inline constexpr const char* kTargetShortName = "KEEPLO~1.TXT";

// Makes the base image (the kind's type and sector size) with the target and a few other
// files; false when a tool failed.
bool make_replacement_scenario(const ImageKind& kind, ScratchFolder& scratch,
                               ReplacementScenario& scenario);
// Runs the replacement on `device` as ReplacementFile does, stopping at the first failure and
// then removing the temporary; true when every step and the flush succeeded. `replaced`, when
// given, says whether the rename reported the target replaced.
bool run_replacement(platform::image::BlockDevice& device, const ReplacementScenario& scenario,
                     bool* replaced = nullptr);
// Whether the image's target holds the old or the new content, read by the FAT engine;
// `which` says which, or what went wrong.
bool target_is_old_or_new(platform::image::BlockDevice& image, const ReplacementScenario& scenario,
                          std::string& which);
// The kinds the failure-safety tests run over (images small enough to copy for every state).
std::vector<ImageKind> safety_kinds();

}  // namespace image_tests
