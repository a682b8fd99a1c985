// Early write-out of the disk file that a server started for the run writes into. qemu-nbd
// caches writes in the host's page cache and writes them out only at a flush, which then waits
// for all of them at once; this asks the host, every few MiB of writes the server has answered,
// to start writing out what the file holds by then, as the raw image's device does for its own
// writes. A hint only: it neither waits nor fails, and the server's flush alone makes writes
// durable.
#pragma once

#include <cstdint>
#include <string>

namespace platform::nbd {

class ServedFileWriteOut {
 public:
  // Nothing is hinted when `path` cannot be opened.
  explicit ServedFileWriteOut(const std::string& path);
  ~ServedFileWriteOut();
  ServedFileWriteOut(const ServedFileWriteOut&) = delete;
  ServedFileWriteOut& operator=(const ServedFileWriteOut&) = delete;

  // `bytes` more written by the server.
  void written(std::uint64_t bytes);

 private:
  int descriptor_ = -1;
  std::uint64_t unhinted_ = 0;
};

}  // namespace platform::nbd
