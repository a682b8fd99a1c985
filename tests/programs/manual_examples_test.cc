// The manual pages' EXAMPLES as a user copies them: the diagnostic recipe of unvxplex(1) is taken
// from the page's source, run by the shell as written, and must point at the call that failed.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/image_tools.h"
#include "tests/support/retire_fixtures.h"
#include "tests/support/temp_drive.h"

namespace {

using namespace test_support;

std::string replaced_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

// The text of the page's .EX ... .EE blocks in EXAMPLES, with the roff escapes they use undone.
std::vector<std::string> example_blocks(const std::string& page) {
  std::ifstream in(source_dir() + "/man/" + page);
  std::string line;
  std::vector<std::string> blocks;
  bool in_examples = false;
  bool in_block = false;
  while (std::getline(in, line)) {
    if (line.starts_with(".SH")) {
      in_examples = line == ".SH EXAMPLES";
    } else if (in_examples && line == ".EX") {
      in_block = true;
      blocks.emplace_back();
    } else if (line == ".EE") {
      in_block = false;
    } else if (in_block) {
      line = replaced_all(line, "\\(aq", "'");
      line = replaced_all(line, "\\-", "-");
      line = replaced_all(line, "\\&", "");
      blocks.back() += replaced_all(line, "\\e", "\\") + "\n";
    }
  }
  return blocks;
}

std::string directory_of(const std::string& path) {
  return path.substr(0, path.rfind('/'));
}

TEST(ManualExamples, UnvxplexsTraceRecipeNamesTheFailedCall) {
  const std::vector<std::string> blocks = example_blocks("unvxplex.1.in");
  std::string recipe;
  for (const std::string& block : blocks) {
    if (block.find("DOS_TRACE") != std::string::npos) {
      recipe = block;
    }
  }
  ASSERT_NE(recipe, "") << "no trace recipe in unvxplex(1)";

  TempDrive drive;  // run from the top of the drive's directory: it is C:
  drive.write_file("CVN/VXSTRTLT.LD4", start_list({start_record_titled("Budget")}));
  drive.write_file("VP/VXOLIST.LOD", object_entry("Accounts", "AP", "", "APP"));
  drive.set_mode("CVN/VXSTRTLT.LD4", 0444);
  const auto before = drive.list();
  image_tests::ScratchFolder scratch;  // where mktemp makes the trace file
  RunOptions options;
  options.environment = {{"TMPDIR", scratch.path("")}};
  options.arguments = {"-c", "PATH=" + directory_of(unvxplex_path()) + ":$PATH\n" + recipe};
  options.working_directory = drive.root();
  const RunResult result = run_program("/bin/sh", options);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_TRUE(result.out.ends_with(
      "1\nopen(\"C:\\CVN\\VXSTRTLT.LD4\", read-write, deny-write) failed: 5 access denied\n"))
      << result.out;
  EXPECT_EQ(drive.list(), before) << "the trace went into the drive";
}

}  // namespace
