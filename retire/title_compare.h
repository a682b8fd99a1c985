// The order of start list titles: byte by byte, letters folded to lower case only where the
// two bytes differ, so "Payroll" and "payroll" are equal and "_" sorts before every letter.
#pragma once

#include <string_view>

namespace retire {

// Negative when `a` sorts first, 0 when equal, positive when `b` sorts first. A title ends at
// its first NUL or at the end of the view, whichever comes first.
int compare_titles(std::string_view a, std::string_view b);

}  // namespace retire
