// Version files for the vermark tests.
#pragma once

#include <string>
#include <string_view>

namespace vermark_test {

// A version file whose third line is `line3`, CR LF line ends.
inline std::string version_file(std::string_view line3) {
  return "Corvane\r\nRelease\r\n" + std::string(line3) + "\r\n";
}

}  // namespace vermark_test
