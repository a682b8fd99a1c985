// RecordReader and RecordWriter on arbitrary files, record sizes and block sizes, with one read
// or one write failing.
//
// Input: one byte of record size (1 to 256), a 16-bit extra block size (the block is the record
// size plus that, up to 4 KiB more), one byte naming the read call to fail (0: none), one byte
// of records per written block (1 to 16), one byte naming the write call to fail (0: none), then
// the file.
//
// Checked: without a failed read the reader hands out every whole record of the file in order
// and then the end; with one, the records of the blocks read before it and then the failure,
// never the end; every record read is appended to a writer, and the file it writes holds them
// all, or with a failed write the whole blocks written before it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/memory_drive.h"
#include "retire/record_reader.h"
#include "retire/record_writer.h"

using test_doubles::FaultPlan;

namespace {

const std::string kInput = "IN.DAT";
const std::string kOutput = "OUT.DAT";

struct Setup {
  std::size_t record_size = 1;
  std::size_t block_size = 1;
  std::uint8_t failed_read = 0;
  std::size_t records_per_block = 1;
  std::uint8_t failed_write = 0;
  std::string file;
};

// Whether `count` records are the whole records of the file's first blocks, as many as were
// read before a block's read failed.
bool is_records_of_whole_blocks(const Setup& setup, std::size_t count) {
  for (std::size_t bytes = 0; bytes <= setup.file.size(); bytes += setup.block_size) {
    if (bytes / setup.record_size == count) {
      return true;
    }
  }
  return false;
}

std::string read_records(fuzz::MemoryDrive& drive, const Setup& setup) {
  platform::Dos& dos = drive.dos();
  platform::FileHandle handle = -1;
  if (!dos.open(kInput, platform::Access::kRead, platform::Share::kCompatibility, handle)) {
    fuzz::finding("the input cannot be opened");
  }
  if (setup.failed_read != 0) {
    drive.faults().fail(test_doubles::FaultKind::kRead, FaultPlan::once(setup.failed_read));
  }
  retire::RecordReader reader(dos, setup.record_size, setup.block_size);
  reader.start(handle, 0);
  std::string records;
  const std::uint8_t* record = nullptr;
  retire::ReadResult result = retire::ReadResult::kRecord;
  while ((result = reader.next(record)) == retire::ReadResult::kRecord) {
    records.append(reinterpret_cast<const char*>(record), setup.record_size);
  }
  drive.faults().clear_faults();
  dos.close(handle);

  const std::size_t whole = setup.file.size() / setup.record_size * setup.record_size;
  if (setup.file.compare(0, records.size(), records) != 0) {
    fuzz::finding("the records read are not the file's records in order");
  }
  if (drive.faults().faults_injected() == 0) {
    if (result != retire::ReadResult::kEnd || records.size() != whole) {
      fuzz::finding("a file read without failure did not give every record and then the end");
    }
  } else if (result != retire::ReadResult::kFailed ||
             !is_records_of_whole_blocks(setup, records.size() / setup.record_size)) {
    fuzz::finding("a failed read did not end the records where its block begins");
  }
  return records;
}

void write_records(fuzz::MemoryDrive& drive, const Setup& setup, const std::string& records) {
  platform::Dos& dos = drive.dos();
  platform::FileHandle handle = -1;
  if (!dos.create(kOutput, handle)) {
    fuzz::finding("the output cannot be made");
  }
  drive.faults().reset_counts();
  if (setup.failed_write != 0) {
    drive.faults().fail(test_doubles::FaultKind::kWrite, FaultPlan::once(setup.failed_write));
  }
  retire::RecordWriter writer(dos, setup.record_size, setup.records_per_block);
  writer.start(handle);
  bool appended = true;
  for (std::size_t at = 0; appended && at < records.size(); at += setup.record_size) {
    appended = writer.append(reinterpret_cast<const std::uint8_t*>(records.data() + at));
  }
  const bool flushed = writer.flush();
  const bool failed = drive.faults().faults_injected() != 0;
  drive.faults().clear_faults();
  dos.close(handle);

  const std::string written = drive.contents(kOutput).value_or("(none)");
  const std::size_t block_bytes = setup.record_size * setup.records_per_block;
  const std::size_t expected = failed ? block_bytes * (setup.failed_write - 1U) : records.size();
  if (written != records.substr(0, expected)) {
    fuzz::finding("the file written is not the records appended, in whole blocks");
  }
  if (failed == (appended && flushed)) {
    fuzz::finding("a failed write was not reported, or one was reported without a failure");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::InputReader input(data, size);
  Setup setup;
  setup.record_size = input.byte() + 1U;
  setup.block_size = setup.record_size + input.u16() % 4097U;
  setup.failed_read = input.byte();
  setup.records_per_block = input.byte() % 16U + 1U;
  setup.failed_write = input.byte();
  setup.file = input.rest();

  fuzz::MemoryDrive drive;
  drive.put(kInput, setup.file);
  const std::string records = read_records(drive, setup);
  write_records(drive, setup, records);
  drive.check_clean();
  return 0;
}
