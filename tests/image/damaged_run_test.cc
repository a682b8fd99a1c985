// The programs on disk images damaged by hand (start clusters that are no cluster, a chain into
// another file's, a damaged directory chain, a bad entry first, in the middle or last of a
// directory): each run ends with the exit code it has on the same drive undamaged (cvnsync: 1
// when a search was cut short), and every file that the run on the undamaged drive leaves as it
// was is, read back with mtools, byte for byte as it was.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "platform/dos/little_endian.h"
#include "platform/image/boot_sector.h"
#include "tests/support/image_tools.h"
#include "tests/support/temp_drive.h"

namespace image_tests {
namespace {

using Files = std::map<std::string, std::vector<std::uint8_t>>;

// The image's bytes seen as a FAT16 or FAT32 volume, to damage it in place.
class RawVolume {
 public:
  explicit RawVolume(std::vector<std::uint8_t>& bytes) : bytes_(bytes) {
    std::string problem;
    valid_ = platform::image::read_geometry(bytes_, bytes_.size(), geometry_, problem);
    EXPECT_TRUE(valid_) << problem;
  }
  const platform::image::VolumeGeometry& geometry() const { return geometry_; }

  // The byte offset of the short entry at `path` ("CVN/PDTABLES.LD4"); 0 when it is missing.
  std::size_t entry(const std::string& path) const {
    std::uint32_t directory = 0;  // 0: the root
    std::istringstream parts(path);
    std::string part;
    std::size_t found = 0;
    while (std::getline(parts, part, '/')) {
      found = find(directory, part);
      if (found == 0) {
        return 0;
      }
      directory = first_cluster(found);
    }
    return found;
  }
  std::uint32_t first_cluster(std::size_t entry) const {
    const std::uint32_t high = geometry_.is_fat32() ? platform::read_u16(bytes_, entry + 20) : 0;
    return high << 16 | platform::read_u16(bytes_, entry + 26);
  }
  void set_first_cluster(std::size_t entry, std::uint32_t cluster) {
    if (geometry_.is_fat32()) {
      platform::write_u16(bytes_, entry + 20, static_cast<std::uint16_t>(cluster >> 16));
    }
    platform::write_u16(bytes_, entry + 26, static_cast<std::uint16_t>(cluster));
  }
  std::uint32_t fat(std::uint32_t cluster) const {
    return geometry_.is_fat32() ? platform::read_u32(bytes_, fat_offset(0, cluster)) & 0x0FFFFFFF
                                : platform::read_u16(bytes_, fat_offset(0, cluster));
  }
  void set_fat(std::uint32_t cluster, std::uint32_t value) {
    for (std::uint32_t copy = 0; copy < geometry_.fat_count; ++copy) {
      if (geometry_.is_fat32()) {
        platform::write_u32(bytes_, fat_offset(copy, cluster), value);
      } else {
        platform::write_u16(bytes_, fat_offset(copy, cluster), static_cast<std::uint16_t>(value));
      }
    }
  }
  std::uint32_t last_cluster(std::uint32_t first) const {
    std::uint32_t current = first;
    while (geometry_.is_data_cluster(fat(current))) {
      current = fat(current);
    }
    return current;
  }
  std::uint32_t past_the_end() const { return geometry_.max_cluster() + 1; }

 private:
  std::size_t fat_offset(std::uint32_t copy, std::uint32_t cluster) const {
    const std::size_t width = geometry_.is_fat32() ? 4 : 2;
    return (geometry_.reserved_sectors + copy * geometry_.fat_sectors) *
               std::size_t{geometry_.bytes_per_sector} +
           cluster * width;
  }
  // The slots of a directory, cluster by cluster (the FAT12/16 root in one piece).
  std::vector<std::pair<std::size_t, std::size_t>> extents(std::uint32_t directory) const {
    const std::size_t sector = geometry_.bytes_per_sector;
    if (directory == 0 && !geometry_.is_fat32()) {
      return {{geometry_.root_first_sector * sector, geometry_.root_entry_count * 32u}};
    }
    std::vector<std::pair<std::size_t, std::size_t>> clusters;
    for (std::uint32_t cluster = directory == 0 ? geometry_.root_cluster : directory;
         geometry_.is_data_cluster(cluster) && clusters.size() < 64; cluster = fat(cluster)) {
      clusters.emplace_back(geometry_.cluster_sector(cluster) * sector, geometry_.cluster_bytes());
    }
    return clusters;
  }
  std::size_t find(std::uint32_t directory, const std::string& name) const {
    std::string field(11, ' ');
    const std::size_t dot = name.find('.');
    field.replace(0, std::min<std::size_t>(dot, name.size()), name.substr(0, dot));
    if (dot != std::string::npos) {
      field.replace(8, name.size() - dot - 1, name.substr(dot + 1));
    }
    for (const auto& [start, length] : extents(directory)) {
      for (std::size_t at = start; at < start + length; at += 32) {
        if (std::equal(field.begin(), field.end(), bytes_.begin() + static_cast<long>(at)) &&
            bytes_[at + 11] != 0x0F) {
          return at;
        }
      }
    }
    return 0;
  }

  std::vector<std::uint8_t>& bytes_;
  platform::image::VolumeGeometry geometry_;
  bool valid_ = false;
};

struct DamageCase {
  const char* name;
  int fat_bits;
  // Lays the drive out: mtools commands over the image, in order.
  std::vector<std::pair<std::string, std::string>> layout;
  std::function<void(RawVolume&)> damage;
  std::string program;
  std::string input;
  int exit_code;  // on the damaged image
  // Files the damaged run may change beyond those the undamaged run changes.
  std::vector<std::string> may_change = {};
};

class DamagedRun : public ::testing::Test {
 protected:
  void SetUp() override { REQUIRE_TOOLS("mkfs.fat", "mcopy", "mmd", "mdir", "fsck.fat"); }

  std::string sample() const {
    return shell_quoted(test_support::source_dir() + "/examples/sample-drive");
  }

  std::string make(const DamageCase& c, const std::string& name) {
    const std::string image = scratch_.path(name);
    std::remove(image.c_str());
    EXPECT_TRUE(make_image(image, {c.fat_bits, 512, c.fat_bits == 32 ? 34000u : 16384u, ""}));
    for (const auto& [tool, arguments] : c.layout) {
      EXPECT_TRUE(mtools(tool, image, arguments)) << tool << " " << arguments;
    }
    return image;
  }

  // Every file of the image that mtools can read, by its path: those that `listed` (an
  // undamaged image: mdir stops at damage) lists, or those of `image` itself.
  Files files(const std::string& image, const std::string& listed = "") {
    std::string listing;
    mtools("mdir", listed.empty() ? image : listed, "-/ -b ::/", &listing);
    Files found;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("::/", 0) != 0 || line.back() == '/') {
        continue;
      }
      const std::string copy = scratch_.path("read-back");
      std::remove(copy.c_str());
      if (mtools("mcopy", image, "-n " + shell_quoted(line) + " " + shell_quoted(copy))) {
        found[line.substr(3)] = read_file(copy);
      }
    }
    return found;
  }

  test_support::RunResult run(const DamageCase& c, const std::string& image) {
    test_support::RunOptions options;
    options.arguments = c.program == "unvxplex" ? std::vector<std::string>{"C:\\"}
                                                : std::vector<std::string>{};
    options.input = c.input;
    options.environment = {{"DOS_DRIVE_C", image},
                           {"DOS_CURRENT_DRIVE", "C"},
                           {"DOS_DRIVE_A", scratch_.path("floppy")}};
    options.working_directory = scratch_.path("");
    const std::string path = c.program == "unvxplex"  ? test_support::unvxplex_path()
                             : c.program == "cvnsync" ? test_support::cvnsync_path()
                                                      : test_support::vermark_path();
    return test_support::run_program(path, options);
  }

  void check(const DamageCase& c) {
    SCOPED_TRACE(c.name);
    image_tests::run("mkdir -p " + shell_quoted(scratch_.path("floppy")));
    write_file(scratch_.path("floppy/CVVER.LD4"), {'5', '.', '1', '\r', '\n'});
    const std::string clean = make(c, "clean.img");
    const std::string listed = make(c, "listed.img");
    const Files clean_before = files(clean);
    run(c, clean);
    const Files clean_after = files(clean);

    const std::string damaged = make(c, "damaged.img");
    std::vector<std::uint8_t> bytes = read_file(damaged);
    RawVolume raw(bytes);
    c.damage(raw);
    write_file(damaged, bytes);
    const Files before = files(damaged, listed);
    const test_support::RunResult result = run(c, damaged);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.out << result.err;
    EXPECT_EQ(result.err, "");
    const Files after = files(damaged, listed);
    std::size_t compared = 0;
    for (const auto& [path, content] : before) {
      const auto in_clean = clean_before.find(path);
      const bool clean_run_changes =
          in_clean == clean_before.end() || clean_after.count(path) == 0 ||
          clean_after.at(path) != in_clean->second;
      if (clean_run_changes ||
          std::find(c.may_change.begin(), c.may_change.end(), path) != c.may_change.end()) {
        continue;
      }
      ++compared;
      const auto now = after.find(path);
      EXPECT_TRUE(now != after.end() && now->second == content) << path << " was changed";
    }
    EXPECT_GT(compared, 0u);
  }

  // The sample drive with a master file and one working directory for cvnsync, and a
  // directory `before` the others in the root, J1CVN in the middle and `after` them.
  std::vector<std::pair<std::string, std::string>> sample_drive(const std::string& before = "",
                                                                const std::string& after = "") {
    const std::string root = sample();
    write_file(scratch_.path("master"), patterned_bytes(3000, 7));
    write_file(scratch_.path("copy"), patterned_bytes(700, 8));
    std::vector<std::pair<std::string, std::string>> layout;
    if (!before.empty()) {
      layout.emplace_back("mmd", "::/" + before);
    }
    layout.emplace_back("mcopy", "-s " + root + "/CVN " + root + "/DOCS ::/");
    layout.emplace_back("mmd", "::/J1CVN");
    layout.emplace_back("mcopy", "-s " + root + "/VP " + root + "/WP ::/");
    layout.emplace_back("mcopy", shell_quoted(scratch_.path("master")) + " ::/CVN/SYBASRW.LD4");
    layout.emplace_back("mmd", "::/W1CVN");
    layout.emplace_back("mcopy", shell_quoted(scratch_.path("copy")) + " ::/W1CVN/SYBASRW.LD4");
    layout.emplace_back("mcopy", shell_quoted(scratch_.path("copy")) + " ::/J1CVN/SYBASRW.LD4");
    if (!after.empty()) {
      layout.emplace_back("mmd", "::/" + after);
    }
    return layout;
  }

  ScratchFolder scratch_;
};

void start_past_the_end(RawVolume& raw, const std::string& path) {
  const std::size_t entry = raw.entry(path);
  ASSERT_NE(entry, 0u) << path;
  raw.set_first_cluster(entry, raw.past_the_end());
}

TEST_F(DamagedRun, UnvxplexReplacesAFileWhoseChainRunsIntoAnotherWithoutTouchingIt) {
  check({"cross-linked printer tables", 16, sample_drive(),
         [](RawVolume& raw) {
           const std::uint32_t tables = raw.first_cluster(raw.entry("CVN/PDTABLES.LD4"));
           const std::uint32_t report = raw.first_cluster(raw.entry("DOCS/REPORT.TXT"));
           ASSERT_NE(report, 0u);
           raw.set_fat(raw.last_cluster(tables), report);
         },
         "unvxplex", "y\ny\ny\n", 0});
}

TEST_F(DamagedRun, ABadDirectoryEntryFirstInTheMiddleOrLastIsPassedOver) {
  const struct {
    const char* name;
    std::string before, after, damaged;
  } places[] = {
      {"first", "B1CVN", "", "B1CVN"},
      {"in the middle", "", "", "J1CVN"},
      {"last", "", "B1CVN", "B1CVN"},
  };
  for (const auto& place : places) {
    const std::string damaged = place.damaged;
    const auto damage = [damaged](RawVolume& raw) { start_past_the_end(raw, damaged); };
    // The walk passes the directory over (it cannot be entered); cvnsync cannot tell whether
    // the working directory holds the master's copy, which counts as a failed copy.
    check({place.name, 16, sample_drive(place.before, place.after), damage, "unvxplex",
           "y\ny\ny\n", 0});
    check({place.name, 16, sample_drive(place.before, place.after), damage, "cvnsync", "", 1});
  }
}

TEST_F(DamagedRun, DamagedFilesAreReportedAsTheirStepFailsAndTheRunGoesOn) {
  write_file(scratch_.path("cvver"), {'4', '.', '0', '\r', '\n'});
  write_file(scratch_.path("os2ver"), {'1', '.', '3', '\r', '\n'});
  const DamageCase cases[] = {
      // A program file that cannot be removed as it cannot be found whole: deleting goes on.
      {"a program file starting at cluster 1", 16, sample_drive(),
       [](RawVolume& raw) { raw.set_first_cluster(raw.entry("VP/VX01.LOD"), 1); }, "unvxplex",
       "n\nn\ny\n", 0, {"VP/VX01.LOD"}},
      // The start list cannot be read: the merge fails, exit 1.
      {"a start list whose chain is short", 16, sample_drive(),
       [](RawVolume& raw) {
         const std::size_t list = raw.entry("CVN/VXSTRTLT.LD4");
         raw.set_first_cluster(list, 0);
       },
       "unvxplex", "y\nn\nn\n", 1},
      // The installed version file cannot be read: vermark does nothing, exit 0.
      {"a version file past the end", 16,
       {{"mmd", "::/CVN"},
        {"mcopy", shell_quoted(scratch_.path("cvver")) + " ::/CVN/CVVER.LD4"},
        {"mcopy", shell_quoted(scratch_.path("os2ver")) + " ::/CVN/OS2VER.LD4"}},
       [](RawVolume& raw) { raw.set_first_cluster(raw.entry("CVN/CVVER.LD4"), 1); }, "vermark",
       "", 0},
  };
  for (const DamageCase& c : cases) {
    check(c);
  }
}

// FAT32's root is a chain too: cut short after its first cluster, the search of the working
// directories ends with general failure, and cvnsync reports the run not done (exit 1).
TEST_F(DamagedRun, ASearchCutShortByADamagedRootEndsCvnsyncWithOne) {
  std::vector<std::pair<std::string, std::string>> layout = sample_drive();
  std::string fillers;
  for (int i = 0; i < 16; ++i) {
    const std::string filler = scratch_.path("FILL" + std::to_string(i));
    write_file(filler, {});
    fillers += " " + shell_quoted(filler);
  }
  layout.emplace_back("mcopy", fillers + " ::/");
  layout.emplace_back("mmd", "::/W2CVN");
  layout.emplace_back("mcopy", shell_quoted(scratch_.path("copy")) + " ::/W2CVN/SYBASRW.LD4");
  const auto damage = [](RawVolume& raw) {
    const std::uint32_t root = raw.geometry().root_cluster;
    ASSERT_TRUE(raw.geometry().is_data_cluster(raw.fat(root))) << "a root of one cluster";
    raw.set_fat(root, raw.past_the_end());
  };
  check({"cvnsync", 32, layout, damage, "cvnsync", "", 1});
  check({"unvxplex", 32, layout, damage, "unvxplex", "y\ny\ny\n", 0});
}

}  // namespace
}  // namespace image_tests
