// What fsck.fat reports of a file whose entry and chain disagree, sorted the way a crash state
// is judged: a chain longer than its entry's size is what an interrupted replacement may leave,
// an entry longer than its chain is damage.
#include <gtest/gtest.h>

#include "platform/dos/little_endian.h"
#include "platform/image/boot_sector.h"
#include "tests/support/image_tools.h"

namespace image_tests {
namespace {

struct SizeCase {
  const char* name;
  std::int64_t size_change;  // added to DATA.BIN's size of 5000 bytes (10 clusters)
  bool allowed_after_crash;
};
void PrintTo(const SizeCase& c, std::ostream* out) {
  *out << c.name;
}

class CrashFindingsTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(CrashFindingsTest, AnEntryLongerThanItsChainIsDamageAndAShorterOneIsNot) {
  REQUIRE_TOOLS("mkfs.fat", "fsck.fat", "mcopy");
  ScratchFolder scratch;
  const std::string image = scratch.path("disk.img");
  ASSERT_TRUE(make_image(image, {12, 512, 1440, "fat12"}));
  write_file(scratch.path("data"), patterned_bytes(5000, 3));
  ASSERT_TRUE(mtools("mcopy", image, shell_quoted(scratch.path("data")) + " ::/DATA.BIN"));
  std::vector<std::uint8_t> bytes = read_file(image);
  platform::image::VolumeGeometry geometry;
  std::string problem;
  ASSERT_TRUE(platform::image::read_geometry(bytes, bytes.size(), geometry, problem)) << problem;
  const std::size_t size_offset = geometry.root_first_sector * geometry.bytes_per_sector + 28;
  ASSERT_EQ(platform::read_u32(bytes, size_offset), 5000u);
  platform::write_u32(bytes, size_offset,
                      static_cast<std::uint32_t>(5000 + GetParam().size_change));
  write_file(image, bytes);

  const std::vector<std::string> findings = fsck_findings(image);
  ASSERT_FALSE(findings.empty());
  EXPECT_EQ(findings_beyond_crash(findings).empty(), GetParam().allowed_after_crash)
      << testing::PrintToString(findings);
}

INSTANTIATE_TEST_SUITE_P(Sizes, CrashFindingsTest,
                         testing::Values(SizeCase{"EntryLongerThanChain", 4000, false},
                                         SizeCase{"ChainLongerThanEntry", -3000, true}),
                         [](const auto& size_case) { return std::string(size_case.param.name); });

}  // namespace
}  // namespace image_tests
