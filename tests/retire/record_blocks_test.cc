// RecordReader and RecordWriter over a real drive: records that straddle blocks, files that end
// in a piece or exactly at a block's end, and failed reads and writes at block boundaries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "retire/record_reader.h"
#include "retire/record_writer.h"
#include "tests/support/dos_on_drive.h"
#include "tests/support/temp_drive.h"

using test_doubles::FaultPlan;

namespace {

using test_support::Bytes;
using test_support::DosOnDrive;
using test_support::TempDrive;

constexpr std::size_t kRecordSize = 10;

// `count` records of ten bytes each, every one different: "rec0000000", "rec0000001", ...
Bytes records(std::size_t count) {
  Bytes out;
  for (std::size_t i = 0; i < count; ++i) {
    const std::string number = std::to_string(i);
    out += "rec" + std::string(7 - number.size(), '0') + number;
  }
  return out;
}

struct Reading {
  std::vector<Bytes> records;
  retire::ReadResult last = retire::ReadResult::kRecord;
};

Reading read_all(DosOnDrive& on_drive, std::size_t block_size, std::int64_t from = 0) {
  platform::Dos& dos = on_drive.dos();
  platform::FileHandle handle = -1;
  EXPECT_TRUE(
      dos.open("C:\\DATA", platform::Access::kRead, platform::Share::kCompatibility, handle));
  std::int64_t position = 0;
  EXPECT_TRUE(dos.seek(handle, from, platform::SeekOrigin::kStart, position));
  retire::RecordReader reader(dos, kRecordSize, block_size);
  reader.start(handle, from);
  Reading reading;
  const std::uint8_t* record = nullptr;
  while ((reading.last = reader.next(record)) == retire::ReadResult::kRecord) {
    reading.records.emplace_back(reinterpret_cast<const char*>(record), kRecordSize);
  }
  const std::uint8_t* again = nullptr;
  EXPECT_NE(reader.next(again), retire::ReadResult::kRecord) << "a record after the end";
  dos.close(handle);
  return reading;
}

std::vector<Bytes> split(const Bytes& data) {
  std::vector<Bytes> out;
  for (std::size_t at = 0; at + kRecordSize <= data.size(); at += kRecordSize) {
    out.push_back(data.substr(at, kRecordSize));
  }
  return out;
}

TEST(RecordReader, HandsOutEveryWholeRecordInOrder) {
  const struct {
    const char* name;
    Bytes file;
    std::size_t block_size;
    std::int64_t from;
  } cases[] = {
      {"records straddle blocks of 25 bytes", records(7), 25, 0},
      {"a 3-byte piece at the end is no record", records(7) + "xyz", 25, 0},
      {"a piece that begins in the last block", records(7) + "abcdefghi", 25, 0},
      {"the file ends exactly at a block's end", records(6), 20, 0},
      {"blocks of one record", records(4) + "z", 10, 0},
      {"one block holds the file", records(3), 4096, 0},
      {"an empty file", "", 25, 0},
      {"a file shorter than a record", "short", 25, 0},
      {"read from the header's end on", "HDR05" + records(9), 25, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDrive drive;
    drive.write_file("DATA", c.file);
    DosOnDrive on_drive(drive);
    const Reading reading = read_all(on_drive, c.block_size, c.from);
    EXPECT_EQ(reading.last, retire::ReadResult::kEnd);
    EXPECT_EQ(reading.records, split(c.file.substr(static_cast<std::size_t>(c.from))));
  }
}

// The records before the failed block come out; the one that needs the failed block, whole or
// only its end, is the failure, not the end of the file.
TEST(RecordReader, AFailedReadFailsAtTheFirstRecordThatNeedsIt) {
  const struct {
    const char* name;
    std::size_t block_size;
    std::size_t failed_read;
    std::size_t records_before;
  } cases[] = {
      {"the first block", 25, 1, 0},
      {"the second block, which ends a straddling record", 25, 2, 2},
      {"the third block, which begins a record", 20, 3, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDrive drive;
    drive.write_file("DATA", records(8));
    DosOnDrive on_drive(drive);
    on_drive.faults().fail(test_doubles::FaultKind::kRead, FaultPlan::once(c.failed_read));
    const Reading reading = read_all(on_drive, c.block_size);
    EXPECT_EQ(reading.last, retire::ReadResult::kFailed);
    EXPECT_EQ(reading.records, split(records(c.records_before)));
  }
}

TEST(RecordReader, ReadsABlockPerCall) {
  TempDrive drive;
  drive.write_file("DATA", records(100));
  DosOnDrive on_drive(drive);
  on_drive.faults().reset_counts();
  EXPECT_EQ(read_all(on_drive, 250).records.size(), 100U);
  // Four blocks and the read that finds the end; none after it.
  EXPECT_EQ(on_drive.faults().calls(test_doubles::FaultKind::kRead), 5U);
}

// A block lies at the same place within a 4 KiB page as in the file, so that the host copies
// it page onto page, also when the records begin behind a header.
TEST(RecordReader, ReadsEachBlockToItsPlaceWithinAPage) {
  for (const std::int64_t from : {0, 5, 4095}) {
    SCOPED_TRACE(from);
    TempDrive drive;
    drive.write_file("DATA", std::string(static_cast<std::size_t>(from), 'h') + records(3000));
    DosOnDrive on_drive(drive);
    on_drive.faults().record_read_targets();
    EXPECT_EQ(read_all(on_drive, 6000, from).records.size(), 3000U);
    const auto& targets = on_drive.faults().read_targets();
    ASSERT_GE(targets.size(), 5U);
    for (const auto& target : targets) {
      EXPECT_EQ((target.address - static_cast<std::uintptr_t>(target.position)) % 4096, 0U)
          << "the read at " << target.position;
    }
  }
}

struct Writing {
  explicit Writing(std::size_t records_per_block)
      : on_drive(drive), writer(on_drive.dos(), kRecordSize, records_per_block) {
    EXPECT_TRUE(on_drive.dos().create("C:\\OUT", handle));
    writer.start(handle);
  }
  bool append(const Bytes& record) {
    return writer.append(reinterpret_cast<const std::uint8_t*>(record.data()));
  }
  Bytes last() const {
    const std::uint8_t* record = writer.last_record();
    return record == nullptr ? "(none)" : Bytes(reinterpret_cast<const char*>(record), kRecordSize);
  }
  Bytes written() {
    on_drive.dos().close(handle);
    return drive.read_file("OUT").value_or("(missing)");
  }

  TempDrive drive;
  DosOnDrive on_drive;
  platform::FileHandle handle = -1;
  retire::RecordWriter writer;
};

TEST(RecordWriter, WritesFullBlocksAndTheRestWhenFlushed) {
  Writing writing(3);
  writing.on_drive.faults().reset_counts();
  EXPECT_EQ(writing.last(), "(none)");
  const std::vector<Bytes> all = split(records(7));
  for (const Bytes& record : all) {
    ASSERT_TRUE(writing.append(record));
    EXPECT_EQ(writing.last(), record);
  }
  EXPECT_EQ(writing.on_drive.faults().calls(test_doubles::FaultKind::kWrite), 2U);
  ASSERT_TRUE(writing.writer.flush());
  EXPECT_EQ(writing.last(), all.back()) << "the last record outlives its block";
  EXPECT_TRUE(writing.writer.flush());
  EXPECT_EQ(writing.on_drive.faults().calls(test_doubles::FaultKind::kWrite), 3U);
  EXPECT_EQ(writing.written(), records(7));
}

TEST(RecordWriter, AFailedBlockIsReportedOnceAndNotWrittenAgain) {
  Writing writing(2);
  const std::vector<Bytes> all = split(records(5));
  writing.on_drive.faults().fail(test_doubles::FaultKind::kWrite, FaultPlan::once(2));
  ASSERT_TRUE(writing.append(all[0]));
  ASSERT_TRUE(writing.append(all[1]));
  ASSERT_TRUE(writing.append(all[2]));  // writes records 0 and 1
  ASSERT_TRUE(writing.append(all[3]));
  EXPECT_FALSE(writing.append(all[4]));  // the block of records 2 and 3 fails
  EXPECT_TRUE(writing.writer.flush());
  EXPECT_EQ(writing.written(), all[0] + all[1]);
}

}  // namespace
