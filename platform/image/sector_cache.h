// A bounded write-back cache of a volume's sectors.
//
// The cache holds a fixed number of sectors whatever the size of the volume. A write changes
// the cached copy only; dirty sectors reach the device when they are evicted or at flush(),
// which writes all of them (in ascending order, neighbours in one call) and then flushes the
// device. So a flush is the one ordering point: every write made before it is on the medium
// before any write made after it, as BlockDevice promises.
//
// A dirty sector is written together with the dirty sectors that follow it in the cache (up to
// kReadAheadBytes), in one device call: so the sectors a file's small appends fill go to the
// device in runs. A sector not yet cached is read together with the uncached sectors that follow
// it (up to kReadAheadBytes, into clean or unused slots), in one device call: directories and the
// FAT are mostly read in ascending order. The slot used longest ago is the one reused.
//
// After a device write or flush has failed the cache writes nothing more: what it holds may
// belong to a change its caller has reported failed, and writing it later would complete that
// change behind the caller's back. The medium keeps what it had; reads go on.
//
// Volume sectors may span several device sectors (a 4096-byte FAT sector on a device of 512-byte
// units); sector numbers here count volume sectors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "platform/image/block_device.h"
#include "platform/image/sector_index.h"

namespace platform::image {

class SectorCache {
 public:
  static constexpr std::size_t kDefaultCapacityBytes = 512 * 1024;
  static constexpr std::size_t kReadAheadBytes = 32 * 1024;

  // `sector_size` is a multiple of the device's sector size.
  SectorCache(BlockDevice& device, std::uint32_t sector_size,
              std::size_t capacity_bytes = kDefaultCapacityBytes);

  std::uint32_t sector_size() const { return sector_size_; }
  std::uint64_t sector_count() const { return sector_count_; }

  // Bytes at `offset` within sector `sector`; the range stays inside the sector.
  bool read(std::uint64_t sector, std::size_t offset, std::span<std::uint8_t> out);
  bool write(std::uint64_t sector, std::size_t offset, std::span<const std::uint8_t> bytes);
  // As read(), without copying: `bytes` shows `count` cached bytes, valid until the next call.
  bool view(std::uint64_t sector, std::size_t offset, std::size_t count,
            std::span<const std::uint8_t>& bytes);
  // As write(), for a sector whose other bytes hold nothing worth keeping (a file's new end):
  // one not cached is not read from the device but starts as zeros.
  bool write_fresh(std::uint64_t sector, std::size_t offset, std::span<const std::uint8_t> bytes);

  // Whole sectors from `first` on, read with one device call and what the cache holds laid
  // over it; not kept in the cache (file data read in bulk).
  bool read_through(std::uint64_t first, std::span<std::uint8_t> out);
  // Whole sectors from `first` on, written with one device call; cached copies take the new
  // bytes. Ordered like any other write: on the medium by the next flush.
  bool write_through(std::uint64_t first, std::span<const std::uint8_t> bytes);

  // Writes every dirty sector, then flushes the device, unless nothing was written to it since
  // its last flush.
  bool flush();
  std::uint64_t device_flushes() const { return flushes_; }
  // How many writes were made to the cache's sectors (those failing too): what was read before
  // still holds while this stays the same.
  std::uint64_t writes() const { return writes_; }
  bool has_dirty_sectors() const { return dirty_count_ > 0; }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  // Slots are kept in order of use, in a list through `newer` and `older`.
  struct Slot {
    std::uint64_t sector = 0;
    std::size_t newer = kNone;
    std::size_t older = kNone;
    bool used = false;
    bool dirty = false;
  };

  // The slot holding `sector`, loaded from the device unless `whole_overwrite`.
  Slot* slot_for(std::uint64_t sector, bool whole_overwrite);
  // Reads `sector` and the uncached sectors after it in one device call; null when it fails.
  Slot* load_with_following(std::uint64_t sector);
  std::uint64_t uncached_run(std::uint64_t sector) const;
  Slot* take_slot(std::uint64_t sector);
  Slot* free_slot();
  void unlink(std::size_t index);
  void make_newest(std::size_t index);
  bool clean(Slot& slot);
  bool write_bytes(std::uint64_t sector, std::size_t offset, std::span<const std::uint8_t> bytes,
                   bool fresh);
  void mark_clean(Slot& slot);
  std::span<std::uint8_t> bytes_of(const Slot& slot);
  std::uint64_t device_sector(std::uint64_t sector) const { return sector * device_per_sector_; }
  bool in_volume(std::uint64_t first, std::size_t byte_count) const;
  // Writes to the device unless a write or flush has failed before.
  bool write_device(std::uint64_t first, std::span<const std::uint8_t> bytes);

  BlockDevice& device_;
  std::uint32_t sector_size_;
  std::uint32_t device_per_sector_;
  std::uint64_t sector_count_;
  // Bytes the cache always fills before it reads them, allocated without zeroing: a short run
  // touches only the pages of the sectors it uses. They begin on a page, so that the host's
  // copies between them and its page cache keep their source's place within a page: some
  // processors copy at a fraction of their speed when the target lies a few bytes past it.
  class Bytes {
   public:
    static constexpr std::align_val_t kPage{4096};
    void allocate(std::size_t size) {
      bytes_.reset(static_cast<std::uint8_t*>(::operator new(size, kPage)));
      size_ = size;
    }
    std::span<std::uint8_t> span() const { return {bytes_.get(), size_}; }
    std::size_t size() const { return size_; }

   private:
    struct Release {
      void operator()(std::uint8_t* bytes) const { ::operator delete(bytes, kPage); }
    };
    std::unique_ptr<std::uint8_t, Release> bytes_;
    std::size_t size_ = 0;
  };

  std::vector<Slot> slots_;
  Bytes storage_;
  SectorIndex index_;
  // Runs of sectors read ahead and written together: kReadAheadBytes or one sector, whichever
  // is more. Reading takes a slot after its run is read, which may write a run: two buffers.
  Bytes run_buffer_;
  Bytes write_buffer_;
  std::size_t newest_ = kNone;
  std::size_t oldest_ = kNone;
  std::size_t dirty_count_ = 0;
  bool device_failed_ = false;
  bool written_since_flush_ = false;
  std::uint64_t flushes_ = 0;
  std::uint64_t writes_ = 0;
};

}  // namespace platform::image
