/*
 * Prepares an image with a long-named file, replaces that file through the FAT engine and tells by
 * content which version a volume holds. The scenario carries the image bytes and both contents
 * from the first step to the others, so it must be filled before a replacement is run or judged.
 * Running and judging each mount a volume of their own on the device they are given, so between
 * them the state passes through that device alone.
 */
#include "tests/image/replacement_scenario.h"

#include "platform/image/fat_volume.h"

namespace image_tests {

using platform::image::FatVolume;
using platform::image::FileId;
using platform::image::kRootDirectory;

bool make_replacement_scenario(const ImageKind& kind, ScratchFolder& scratch,
                               ReplacementScenario& scenario) {
  const std::string image = scratch.path("base.img");
  // With 512-byte sectors this gives 1636 and 2567 bytes: the lengths differ and neither fills its
  // last sector, so a new size with old data, or the reverse, matches neither content.
  scenario.old_content = patterned_bytes(3 * kind.sector_size + 100, 11);
  scenario.new_content = patterned_bytes(5 * kind.sector_size + 7, 12);
  write_file(scratch.path("old"), scenario.old_content);
  write_file(scratch.path("other"), patterned_bytes(700, 13));
  // The copies run in this order so that the target's directory slots lie between those of two
  // other files.
  if (!make_image(image, kind) ||
      !mtools("mcopy", image, shell_quoted(scratch.path("other")) + " ::/BEFORE.DAT") ||
      !mtools("mcopy", image, shell_quoted(scratch.path("old")) + " '::/Keep Long Name.txt'") ||
      !mtools("mcopy", image, shell_quoted(scratch.path("other")) + " ::/AFTER.DAT")) {
    return false;
  }
  scenario.base_image = read_file(image);
  return true;
}

bool run_replacement(platform::image::BlockDevice& device, const ReplacementScenario& scenario,
                     bool* replaced) {
  std::string problem;
  auto volume = FatVolume::mount(device, false, test_time, problem);
  if (volume == nullptr) {
    return false;
  }
  const char* temporary = "~RF00001.TMP";
  FileId file = 0;
  if (!volume->create(kRootDirectory, temporary, 0, file)) {
    return false;
  }
  const std::span<const std::uint8_t> content(scenario.new_content);
  bool ok = true;
  // Pieces of 1000 bytes do not line up with sectors; 2567 bytes go out as 1000, 1000 and 567.
  for (std::size_t done = 0; ok && done < content.size(); done += 1000) {
    ok = volume->write(file,
                       content.subspan(done, std::min<std::size_t>(1000, content.size() - done)));
  }
  // The close comes first in the expression so that it runs even after a failed write.
  ok = volume->close(file) && ok;
  ok = ok && volume->rename(kRootDirectory, temporary, kRootDirectory, kTargetShortName);
  // A failed mount or create has returned before this point and leaves the caller's value as it
  // was.
  if (replaced != nullptr) {
    *replaced = ok;
  }
  if (!ok) {
    volume->remove(kRootDirectory, temporary);
  }
  // The flush also runs after a failure, to write out the removal, but the result stays false.
  return volume->flush() && ok;
}

std::vector<ImageKind> safety_kinds() {
  return {{12, 512, 1440, "Fat12Sector512"},
          {12, 4096, 8192, "Fat12Sector4096"},
          {16, 512, 16384, "Fat16Sector512"},
          {32, 512, 40000, "Fat32Sector512"}};
}

bool target_is_old_or_new(platform::image::BlockDevice& image, const ReplacementScenario& scenario,
                          std::string& which) {
  std::string problem;
  auto volume = FatVolume::mount(image, false, test_time, problem);
  if (volume == nullptr) {
    which = "the volume does not mount: " + problem;
    return false;
  }
  std::vector<std::uint8_t> content;
  if (!read_whole(*volume, kRootDirectory, kTargetShortName, content)) {
    which = "the target cannot be read (DOS error " + std::to_string(volume->last_error()) + ")";
    return false;
  }
  which = content == scenario.old_content   ? "old"
          : content == scenario.new_content ? "new"
                                            : "neither old nor new";
  return which != "neither old nor new";
}

}  // namespace image_tests
