#pragma once

#include <string_view>

namespace cvnsync {

// What cvnsync does, the files it uses and its exit codes; CR LF line ends.
std::string_view usage_text();

}  // namespace cvnsync
