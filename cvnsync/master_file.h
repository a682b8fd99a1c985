// The master data file and the working directories that get a copy of it.
#pragma once

namespace cvnsync {

inline constexpr const char* kMasterFile = "\\CVN\\SYBASRW.LD4";
// Directories in the root whose names are two characters followed by "CVN".
inline constexpr const char* kWorkingDirectoryPattern = "\\??CVN";
// The copy in a working directory; the two "?" are replaced by the directory's first two
// characters.
inline constexpr char kTargetPathTemplate[] = "\\??CVN\\SYBASRW.LD4";
inline constexpr int kTargetNameOffset = 1;

}  // namespace cvnsync
