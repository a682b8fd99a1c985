#include "platform/dos/temporary_name.h"

#include <cstdint>

namespace platform {

std::string TemporaryNames::next() {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  auto value = static_cast<std::uint32_t>(random_());
  std::string name = "~RF";
  for (int digit = 0; digit < 5; ++digit) {
    name += kDigits[value & 0xF];
    value >>= 4;
  }
  return name + ".TMP";
}

}  // namespace platform
