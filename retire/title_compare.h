// The order of start list titles: byte by byte, letters folded to lower case only where the
// two bytes differ, so "Payroll" and "payroll" are equal and "_" sorts before every letter.
#pragma once

#include "retire/start_list_record.h"

namespace retire {

// Negative when the title of `a` sorts first, 0 when the two are equal, positive when `b`'s
// sorts first.
int compare_titles(TitleField a, TitleField b);

}  // namespace retire
