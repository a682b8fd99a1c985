// Three rewriting operations on an image drive C: whose disk an NBD server serves (nbdkit in front
// of the image file): a read or a write that the server fails, or the server ended at a
// write or a flush, at a few points spread over each operation's requests. A run the server
// failed leaves its files as its outcome says; one whose server ended leaves each file old or
// new, as a crash does; and fsck.fat finds nothing beyond what a crash may leave.
// The clean run's requests, as nbdkit's log filter records them, are the engine's writes and
// flushes, each flush between the same writes as the engine's, so the power-loss promise of
// image files holds here too.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>

#include "platform/nbd/nbd_device.h"
#include "testing/image/memory_block_device.h"
#include "testing/image/recording_block_device.h"
#include "tests/safety/image_fixture.h"
#include "tests/safety/program_fixture.h"
#include "tests/safety/rewriting_operations.h"
#include "tests/support/image_tools.h"
#include "tests/support/nbd_tools.h"

namespace safety {
namespace {

using image_tests::read_file;
using image_tests::shell_quoted;
using nbd_tests::Server;
using platform::nbd::NbdDevice;

// A request as the log filter shows it: "Write 0x200 0x400" or "Flush".
using Request = std::string;

struct Fault {
  const char* action;  // the log filter's name of the request: "Read", "Write", "Flush"
  bool end_server;     // the server is killed as the request arrives, else it fails it
};
constexpr Fault kFaults[] = {{"Read", false}, {"Write", false}, {"Write", true}, {"Flush", true}};
constexpr std::size_t kPointsPerFault = 3;

struct NbdRun {
  Outcome outcome;
  DriveFiles after;
  std::string problems;
  std::vector<Request> engine_requests;  // writes and flushes as the engine made them
};

class NbdDisk {
 public:
  explicit NbdDisk(const std::vector<std::uint8_t>& image) {
    image_tests::write_file(file_, image);
  }

  // nbdkit serving the file; with `fault`, its request number `point` of that kind fails.
  std::vector<std::string> command(const Fault* fault, std::size_t point) const {
    std::vector<std::string> plugin{"file", file_, "logfile=" + log_};
    if (fault == nullptr) {
      return nbd_tests::nbdkit_command(socket_, {"log"}, plugin);
    }
    const std::string reached = "[ \"$type$act\" = ENTER" + std::string(fault->action) +
                                " ] && echo >> " + shell_quoted(count_) + " && [ \"$(wc -l < " +
                                shell_quoted(count_) + ")\" -ge " + std::to_string(point) + " ]";
    const std::string act = fault->end_server
                                ? "kill -9 $(cat " + shell_quoted(socket_ + ".pid") + ") 2>/dev/null"
                                : "touch " + shell_quoted(trigger_);
    plugin.push_back("logscript=" + reached + " && " + act + "; true");
    const std::string kind = std::string(fault->action) == "Read" ? "pread" : "pwrite";
    plugin.push_back("error-" + kind + "-rate=1");
    plugin.push_back("error-" + kind + "-file=" + trigger_);
    return nbd_tests::nbdkit_command(socket_, {"log", "error"}, plugin);
  }

  NbdRun run(const Sweep& sweep, const PackedFixture& packed, const Fault* fault,
             std::size_t point) {
    NbdRun run;
    Server server(command(fault, point), socket_);
    if (!server.running()) {
      run.problems = " nbdkit did not start;";
      return run;
    }
    std::string problem;
    std::unique_ptr<NbdDevice> device = NbdDevice::connect_uri(server.uri(), problem);
    if (device == nullptr) {
      run.problems = " " + problem + ";";
      return run;
    }
    {
      test_doubles::RecordingBlockDevice recorded(*device);
      DosOnImages drives(sweep, packed, recorded);
      run.outcome = sweep.run(drives.dos());
      drives.end_run();
      for (const test_doubles::DeviceEvent& event : recorded.events()) {
        run.engine_requests.push_back(event.flush ? "Flush" : write_request(event));
      }
    }
    device.reset();
    server.stop();
    test_doubles::MemoryBlockDevice medium(read_file(file_));
    if (!image_files(medium, run.after, problem)) {
      run.problems += " " + problem + ";";
    }
    run.problems += fsck_problems(file_, fault != nullptr);
    return run;
  }

  // The writes and flushes of the log filter's record, in order.
  std::vector<Request> logged_requests() const {
    std::vector<Request> requests;
    std::ifstream log(log_);
    for (std::string line; std::getline(log, line);) {
      if (line.find(" Flush id=") != std::string::npos) {
        requests.push_back("Flush");
      } else if (const std::size_t at = line.find(" Write id="); at != std::string::npos) {
        requests.push_back("Write " + field(line, "offset") + " " + field(line, "count"));
      }
    }
    return requests;
  }

  std::size_t logged(const std::string& action) const {
    std::size_t count = 0;
    std::ifstream log(log_);
    for (std::string line; std::getline(log, line);) {
      count += line.find(" " + action + " id=") != std::string::npos ? 1u : 0u;
    }
    return count;
  }

 private:
  static std::string field(const std::string& line, const std::string& name) {
    const std::size_t at = line.find(" " + name + "=");
    if (at == std::string::npos) {
      return "?";
    }
    const std::size_t start = at + name.size() + 2;
    return line.substr(start, line.find(' ', start) - start);
  }

  static std::string write_request(const test_doubles::DeviceEvent& event) {
    std::ostringstream text;
    text << "Write 0x" << std::hex << event.first * 512 << " 0x" << event.bytes.size();
    return text.str();
  }

  image_tests::ScratchFolder scratch_;
  std::string file_ = scratch_.path("c.img");
  std::string socket_ = scratch_.path("nbd.sock");
  std::string log_ = scratch_.path("requests.log");
  std::string count_ = scratch_.path("count");
  std::string trigger_ = scratch_.path("fail-now");
};

// The sectors written between each two flushes. Until a flush, writes may reach the disk in
// any order (the server takes those in flight in parallel), and the device sends writes that
// continue one another as one request.
std::vector<std::set<std::uint64_t>> between_flushes(const std::vector<Request>& requests) {
  std::vector<std::set<std::uint64_t>> segments(1);
  for (const Request& request : requests) {
    if (request == "Flush") {
      segments.emplace_back();
      continue;
    }
    std::istringstream words(request);
    std::string write;
    std::uint64_t offset = 0;
    std::uint64_t count = 0;
    words >> write >> std::hex >> offset >> count;
    for (std::uint64_t sector = offset / 512; sector < (offset + count) / 512; ++sector) {
      segments.back().insert(sector);
    }
  }
  return segments;
}

class NbdFaults : public testing::TestWithParam<SweepCase> {};

// A replacement, an insertion into a file and copies into several directories.
std::vector<SweepCase> representative_operations() {
  std::vector<SweepCase> chosen;
  for (const SweepCase& operation : rewriting_operations()) {
    const std::string name = operation.name;
    if (name == "StartListMerge" || name == "PrinterTableInsertion" || name == "MasterCopy") {
      chosen.push_back(operation);
    }
  }
  return chosen;
}

TEST_P(NbdFaults, AFailedRequestOrAnEndedServerLeavesEachFileAsTheOutcomeSays) {
  if (!nbd_tests::have_nbdkit() ||
      !image_tests::have_tools({"mkfs.fat", "fsck.fat", "mcopy", "mattrib"})) {
    GTEST_SKIP() << "needs nbdkit, dosfstools and mtools";
  }
  const Sweep sweep = GetParam().make();
  PackedFixture packed;
  ASSERT_TRUE(pack_fixture(sweep, 16, packed));
  DriveFiles before;
  {
    test_doubles::MemoryBlockDevice medium(packed.drive_c);
    std::string problem;
    ASSERT_TRUE(image_files(medium, before, problem)) << problem;
  }
  NbdDisk clean_disk(packed.drive_c);
  const NbdRun clean = clean_disk.run(sweep, packed, nullptr, 0);
  ASSERT_EQ(clean.problems, "");
  const auto engine_segments = between_flushes(clean.engine_requests);
  ASSERT_GT(engine_segments.size(), 2u) << "the clean run made no flushes";
  EXPECT_EQ(between_flushes(clean_disk.logged_requests()), engine_segments)
      << "the server's writes and flushes are not the engine's, each flush in its place";
  const SweepRules rules(sweep, before, clean.after, clean.outcome);

  for (const Fault& fault : kFaults) {
    const std::size_t count = clean_disk.logged(fault.action);
    for (const std::size_t point : spread_points(count, kPointsPerFault)) {
      NbdDisk disk(packed.drive_c);
      const NbdRun run = disk.run(sweep, packed, &fault, point);
      // A server that ends may have written what it was sent before its flush: the switch to
      // a new content can be on the disk while the run, which never saw it confirmed, reports
      // a failure. As after a crash, each file must be old or new, whatever the outcome.
      const std::optional<int> code =
          fault.end_server ? std::nullopt : std::optional<int>(run.outcome.code);
      const std::string verdict = rules.judge(run.after, code) + run.problems;
      EXPECT_EQ(verdict, "") << (fault.end_server ? "server ended at " : "server failed ")
                             << fault.action << " " << point << " of " << count
                             << ", outcome " << run.outcome.code << ": "
                             << run.outcome.console;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(RewritingOperations, NbdFaults,
                         testing::ValuesIn(representative_operations()), case_name<Sweep>);

}  // namespace
}  // namespace safety
