#include "platform/dos/temporary_name.h"

#include <cstdint>

namespace platform {

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";
constexpr std::string_view kPrefix = "~RF";
constexpr std::string_view kExtension = ".TMP";
constexpr std::size_t kDigitCount = 5;

}  // namespace

bool is_temporary_name(std::string_view dos_name) {
  if (dos_name.size() != kPrefix.size() + kDigitCount + kExtension.size() ||
      !dos_name.starts_with(kPrefix) || !dos_name.ends_with(kExtension)) {
    return false;
  }
  const std::string_view digits = dos_name.substr(kPrefix.size(), kDigitCount);
  return digits.find_first_not_of(kDigits) == std::string_view::npos;
}

std::string TemporaryNames::next() {
  auto value = static_cast<std::uint32_t>(random_());
  std::string name(kPrefix);
  for (std::size_t digit = 0; digit < kDigitCount; ++digit) {
    name += kDigits[value & 0xF];
    value >>= 4;
  }
  return name + std::string(kExtension);
}

}  // namespace platform
