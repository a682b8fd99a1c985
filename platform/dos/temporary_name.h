// Names for temporary files: "~RF" and five hex digits, extension TMP, drawn at random so that
// two processes rarely try the same one.
#pragma once

#include <random>
#include <string>

namespace platform {

class TemporaryNames {
 public:
  // How many names a drive tries before it gives up on finding a free one.
  static constexpr int kTries = 64;

  TemporaryNames() : random_(std::random_device{}()) {}
  std::string next();

 private:
  std::minstd_rand random_;
};

}  // namespace platform
