// Loading an old printer table of arbitrary contents into a table record: the type B size
// check and pointer move (and the type A load), on a drive in memory, with any one host call
// failing.
//
// Input: one byte of options (bit 0: a type A table instead of type B), one byte naming the
// host call to fail (0: none), then the table file's contents.
//
// Checked against a model of the conversion: the result, the conversion error and, on success,
// every byte of the 1,029-byte buffer; no length byte is read outside the buffer (the
// sanitizers watch that); a failed host call never passes for success.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/memory_drive.h"
#include "retire/printer_table_conversion.h"
#include "retire/run_state.h"
#include "testing/scripted_console.h"

using test_doubles::FaultPlan;

namespace {

constexpr std::size_t kBuffer = 1029;
constexpr std::size_t kSequenceArea = 766;

struct Load {
  bool loaded = false;
  std::uint16_t error = 0;
  std::string buffer;
};

std::uint16_t word_at(const std::string& bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[offset]) |
                                    (static_cast<unsigned char>(bytes[offset + 1]) << 8));
}

void put_word(std::string& bytes, std::size_t offset, std::uint16_t value) {
  bytes[offset] = static_cast<char>(value & 0xFF);
  bytes[offset + 1] = static_cast<char>(value >> 8);
}

Load model_load(bool type_a, const std::string& file) {
  Load load;
  load.error = 2;
  const std::size_t table_size = type_a ? 577 : 1024;
  if (file.size() < table_size) {
    return load;
  }
  std::string buffer(kBuffer, '\0');
  buffer.replace(0, 5, std::string("\x00\xbc\x02\x00", 4) + (type_a ? 'A' : 'B'));
  buffer.replace(5, table_size, file, 0, table_size);
  if (!type_a) {
    buffer.replace(5, 30, std::string(30, ' '));
    buffer.replace(5, 26, "Upgraded type B printer ()");
    std::vector<std::size_t> pointers;
    for (std::size_t i = 0; i < 31; ++i) {
      pointers.push_back(62 + 2 * i);
    }
    for (std::size_t i = 0; i < 10; ++i) {
      pointers.push_back(135 + 4 * i);
      pointers.push_back(183 + 4 * i);
    }
    std::size_t sum = 0;
    for (const std::size_t at : pointers) {
      const std::uint16_t pointer = word_at(buffer, at);
      if (pointer > kBuffer - 1 - kSequenceArea) {
        load.error = 4;
        return load;
      }
      sum += 1 + static_cast<unsigned char>(buffer[kSequenceArea + pointer]);
    }
    if (sum > 258) {
      load.error = 4;
      return load;
    }
    for (const std::size_t at : pointers) {
      put_word(buffer, at, static_cast<std::uint16_t>(word_at(buffer, at) + 0xBEF9));
    }
  }
  load.loaded = true;
  load.error = 0;
  load.buffer = buffer;
  return load;
}

Load run_load(bool type_a, const std::string& file, std::uint8_t fail_call) {
  fuzz::MemoryDrive drive("VP");
  drive.put(type_a ? "VP/VXTBLA.LOD" : "VP/VXTBLB.LOD", file);
  if (fail_call != 0) {
    drive.faults().fail(FaultPlan::once(fail_call));
  }
  test_doubles::ScriptedConsole console;
  retire::RunState state(drive.dos(), console);
  state.found_directory = "C:\\VP";
  retire::TableBuffer buffer{};
  buffer.fill(0xEE);
  Load load;
  load.loaded =
      type_a ? retire::load_type_a_table(state, buffer) : retire::load_type_b_table(state, buffer);
  load.error = state.conversion_error;
  load.buffer.assign(reinterpret_cast<const char*>(buffer.data()), buffer.size());
  drive.faults().clear_faults();
  drive.check_clean();
  return load;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::InputReader input(data, size);
  const bool type_a = (input.byte() & 1) != 0;
  const std::uint8_t fail_call = input.byte();
  const std::string file = input.rest();

  const Load expected = model_load(type_a, file);
  const Load actual = run_load(type_a, file, 0);
  if (actual.loaded != expected.loaded || actual.error != expected.error) {
    fuzz::finding("the table load's result or error is not the one expected");
  }
  if (actual.loaded && actual.buffer != expected.buffer) {
    fuzz::finding("the loaded table record is not the one expected");
  }
  if (fail_call != 0) {
    const Load faulted = run_load(type_a, file, fail_call);
    if (faulted.loaded && faulted.buffer != expected.buffer) {
      fuzz::finding("a load reported success after a failed host call but loaded other bytes");
    }
    if (!faulted.loaded && faulted.error != 2 && faulted.error != expected.error) {
      fuzz::finding("a load that failed on a host call reported the wrong error");
    }
  }
  return 0;
}
