// A parameter of the image safety suites: a rewriting operation and the FAT type of drive C:.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "tests/safety/rewriting_operations.h"

namespace safety {

struct ImageSweepCase {
  SweepCase operation;
  int fat_bits;
};
inline void PrintTo(const ImageSweepCase& c, std::ostream* out) {
  *out << c.operation.name << " on FAT" << c.fat_bits;
}
inline std::string image_case_name(const testing::TestParamInfo<ImageSweepCase>& info) {
  return std::string(info.param.operation.name) + "Fat" + std::to_string(info.param.fat_bits);
}

// Every rewriting operation on FAT12, FAT16 and FAT32.
inline std::vector<ImageSweepCase> image_sweep_cases() {
  std::vector<ImageSweepCase> cases;
  for (const SweepCase& operation : rewriting_operations()) {
    for (const int fat_bits : {12, 16, 32}) {
      cases.push_back({operation, fat_bits});
    }
  }
  return cases;
}

}  // namespace safety
