// A disk's backing chain (snapshots, differencing disks) as qemu-img reports it, judged before
// the disk is served: reads go through the chain and writes to the top file, so every file
// below must be a plain local file whose format the file above records (qemu would otherwise
// probe it), and no file of the chain may be encrypted.
#pragma once

#include <string>

#include "platform/nbd/json_value.h"

namespace platform::nbd {

// What is wrong with the chain `chain` (qemu-img info --backing-chain --output=json: one object
// per file, the top first) of the disk at `path`; empty when it can be served.
std::string backing_chain_problem(const JsonValue& chain, const std::string& path);

// Runs `qemu_img` on the disk at `path` of format `qemu_format` and judges its chain: empty
// when it can be served, else the problem in one line. A qcow2 disk whose header shows it
// needs no other file is not asked about.
std::string check_backing_chain(const std::string& qemu_img, const std::string& path,
                                const std::string& qemu_format);

}  // namespace platform::nbd
