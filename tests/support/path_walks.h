// The two ways PosixHostFs walks a path beneath a root (openat2, or one component at a time
// where the kernel has no openat2); its tests run under both.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/linux/posix_host_fs.h"

namespace test_support {

inline auto both_path_walks() {
  return ::testing::Values(platform::PosixHostFs::PathWalk::kOpenat2,
                           platform::PosixHostFs::PathWalk::kComponentByComponent);
}

inline std::string path_walk_name(
    const ::testing::TestParamInfo<platform::PosixHostFs::PathWalk>& info) {
  return info.param == platform::PosixHostFs::PathWalk::kOpenat2 ? "Openat2"
                                                                 : "ComponentByComponent";
}

}  // namespace test_support
