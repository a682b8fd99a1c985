// A disk that an NBD server serves, as a BlockDevice of 512-byte units (libnbd).
//
// Reads go through a cache of large windows, read ahead of a forward run (read_cache.h).
// Writes are gathered into large requests, a few of them in flight at a time; a flush first
// waits for every write before it, so a flush is an NBD flush at the same place among the
// writes. A read waits only for the writes that touch its bytes (the server may take the
// requests in flight in any order), and no window is read ahead over a write not yet answered.
// A request that fails (an error from the server, a lost connection, no reply within the
// timeout) breaks the device: that request and every later one fail, so nothing more is
// written after the first failure; a read ahead that the server fails is only not used. A
// read-only export is write-protected: its writes fail without being sent.
//
// When the connection is a server started for it (a child that libnbd's socket activation
// runs), closing the device ends that server: it is asked to disconnect and waited for. A
// device still open when the process exits is closed then.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/image/block_device.h"
#include "platform/nbd/read_cache.h"
#include "platform/nbd/served_file_write_out.h"

struct nbd_handle;

namespace platform::nbd {

inline constexpr std::chrono::milliseconds kDefaultTimeout{60'000};

class NbdDevice : public image::BlockDevice, private ReadCache::Disk {
 public:
  static constexpr std::uint32_t kUnit = 512;

  // The export an NBD URI names. nullptr on failure, with `problem` saying why.
  static std::unique_ptr<NbdDevice> connect_uri(const std::string& uri, std::string& problem,
                                                std::chrono::milliseconds timeout = kDefaultTimeout);
  // The export of the server `command` starts as a child through socket activation. The
  // child's standard error goes to `error_descriptor` (-1: this process's own).
  static std::unique_ptr<NbdDevice> start_server(const std::vector<std::string>& command,
                                                 int error_descriptor, std::string& problem,
                                                 std::chrono::milliseconds timeout = kDefaultTimeout);
  ~NbdDevice() override;
  NbdDevice(const NbdDevice&) = delete;
  NbdDevice& operator=(const NbdDevice&) = delete;

  bool read_only() const { return read_only_; }
  bool broken() const { return broken_; }

  std::uint32_t sector_size() const override { return kUnit; }
  std::uint64_t sector_count() const override { return sector_count_; }
  bool read_sectors(std::uint64_t first, std::span<std::uint8_t> bytes) override;
  bool write_sectors(std::uint64_t first, std::span<const std::uint8_t> bytes) override;
  bool flush() override;

  // The file a started server writes into, told of each write the server answers.
  void write_out_early(const std::string& path) { write_out_ = std::make_unique<ServedFileWriteOut>(path); }

  // Disconnects now (and ends a started server); later requests fail.
  void close();

 private:
  NbdDevice(nbd_handle* handle, std::chrono::milliseconds timeout);
  static std::unique_ptr<NbdDevice> connected(nbd_handle* handle, std::chrono::milliseconds timeout,
                                              std::string& problem);
  // Waits for the reply to request `cookie` (negative: it could not be sent).
  bool completed(std::int64_t cookie);
  // The cache's disk: reads sent to the server.
  bool read(std::uint64_t offset, std::span<std::uint8_t> bytes) override;
  std::optional<std::uint64_t> start_read(std::uint64_t offset,
                                          std::span<std::uint8_t> bytes) override;
  bool finish_read(std::uint64_t ticket) override;
  // Waits for the writes in flight until at most `left` remain; false when one failed.
  bool settle_writes(std::size_t left);
  // Sends the gathered writes as one request.
  bool send_gathered();

  struct WriteInFlight {
    std::int64_t cookie;
    std::uint64_t offset;
    std::vector<std::uint8_t> bytes;
  };
  // Whether a write not yet answered (or not yet sent) touches `count` bytes at `offset`.
  bool unanswered_write_overlaps(std::uint64_t offset, std::uint64_t count) const;
  bool fail();

  nbd_handle* handle_;
  std::chrono::milliseconds timeout_;
  bool read_only_ = false;
  bool broken_ = false;
  std::uint64_t sector_count_ = 0;
  std::unique_ptr<ReadCache> cache_;
  std::deque<WriteInFlight> in_flight_;
  std::uint64_t gathered_offset_ = 0;
  std::vector<std::uint8_t> gathered_;
  std::unique_ptr<ServedFileWriteOut> write_out_;
};

}  // namespace platform::nbd
