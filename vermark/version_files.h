// The version files vermark works on. They are named in lower case, as the installation
// batch files and the diskette name them.
#pragma once

#include <cstddef>
#include <string_view>

namespace vermark {

inline constexpr std::string_view kInstalledVersionFile = "\\cvn\\cvver.ld4";
inline constexpr std::string_view kOs2VersionFile = "\\cvn\\os2ver.ld4";
inline constexpr std::string_view kDisketteVersionFile = "a:\\cvver.ld4";

// Lines are read as the C runtime's fgets with a 512-byte buffer reads them.
inline constexpr std::size_t kLineLimit = 511;

inline constexpr char kCtrlZ = 0x1A;

}  // namespace vermark
