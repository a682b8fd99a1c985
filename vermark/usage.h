#pragma once

#include <string_view>

namespace vermark {

// What vermark does, the files it uses and its exit codes; CR LF line ends.
std::string_view usage_text();

}  // namespace vermark
