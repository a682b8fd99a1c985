// What a qcow2 header tells of the files a disk needs besides itself. A qcow2 disk that names
// no backing file, no external data file and no encryption is all there is of its chain, so
// it can be served without asking qemu-img for the chain first (which costs a process start).
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace platform::nbd {

// The bytes of the header that the judgement reads (a version 3 header is at least this long).
inline constexpr std::size_t kQcow2HeaderBytes = 104;

// Whether `header` (the file's first bytes) is a version 2 or 3 qcow2 header that names no
// backing file, no external data file and no encryption; false for anything else.
bool qcow2_stands_alone(std::span<const std::uint8_t> header);

// The same for the file at `path`; false also when it cannot be read.
bool qcow2_file_stands_alone(const std::string& path);

}  // namespace platform::nbd
