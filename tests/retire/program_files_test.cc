#include "retire/program_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/scripted_console.h"
#include "retire/actions.h"
#include "tests/support/dos_on_drive.h"
#include "tests/support/temp_drive.h"

namespace {

using test_support::TempDrive;

constexpr std::string_view kQuestion = "\r\n    Delete program files (Y/N)? ";

const std::vector<std::string> kAddOnProgramFiles = {
    "VX01.LOD",     "VX02.LOD",    "VX03.LOD",     "VX04.LOD",     "VX05.LOD",   "VX06.LOD",
    "VX07.LOD",     "VX51.LOD",    "VX52.LOD",     "VX53.LOD",     "VXCVN.LOD",  "VXCFGA.LOD",
    "VXCFGATE.LOD", "VXCFGB.LOD",  "VXCFGBTE.LOD", "VXDTSS.LOD",   "VXHELP.LOD", "VXPLEX.LOD",
    "VXPLEXTE.LOD", "VXPROCS.LOD", "VXTITLE.LOD",  "VXTBLSTD.LOD", "VXTBLA.LOD", "VXTBLB.LOD",
    "VXWLIST.LOD",  "VXMACS.LOD",  "VX.BAT",       "DO.COM",       "SA.PRC",     "RUN.COM",
    "VXPLIST.LOD"};

struct Deletion {
  explicit Deletion(const TempDrive& drive, std::string input)
      : dos(drive, "VP"), console(std::move(input)), state(dos.dos(), console) {
    state.program_files_found = 1;
  }
  test_support::DosOnDrive dos;
  test_doubles::ScriptedConsole console;
  retire::RunState state;
};

void lay_out_add_on(const TempDrive& drive) {
  for (const std::string& name : kAddOnProgramFiles) {
    drive.write_file("VP/" + name, name);
  }
  drive.write_file("VP/VXOLIST.LOD", "object list");
  drive.write_file("VP/LETTER.DOC", "mine");
}

TEST(DeleteProgramFiles, OnYesRemovesTheThirtyOneFilesAndNothingElse) {
  TempDrive drive;
  lay_out_add_on(drive);
  Deletion deletion(drive, "y\n");
  retire::delete_program_files(deletion.state);
  EXPECT_EQ(deletion.console.output(), std::string(kQuestion) + "    Deleting... Done.\r\n");
  EXPECT_EQ(drive.list("VP"), (std::vector<std::string>{"LETTER.DOC", "VXOLIST.LOD"}));
  EXPECT_EQ(deletion.state.program_files_found, 0);
}

TEST(DeleteProgramFiles, OnNoRemovesNothing) {
  TempDrive drive;
  lay_out_add_on(drive);
  Deletion deletion(drive, "n\n");
  retire::delete_program_files(deletion.state);
  EXPECT_EQ(deletion.console.output(), kQuestion);
  EXPECT_EQ(drive.list("VP").size(), kAddOnProgramFiles.size() + 2);
  EXPECT_EQ(deletion.state.program_files_found, 0);
}

TEST(DeleteProgramFiles, WithoutItsFlagAsksNothing) {
  TempDrive drive;
  lay_out_add_on(drive);
  Deletion deletion(drive, "y\n");
  deletion.state.program_files_found = 0;
  retire::delete_program_files(deletion.state);
  EXPECT_EQ(deletion.console.output(), "");
  EXPECT_EQ(deletion.console.bytes_read(), 0u);
  EXPECT_EQ(drive.list("VP").size(), kAddOnProgramFiles.size() + 2);
}

TEST(DeleteProgramFiles, MissingAndReadOnlyFilesArePassedOverSilently) {
  TempDrive drive;
  drive.write_file("VP/VXPLEX.LOD", "x");
  drive.write_file("VP/VX01.LOD", "x");
  drive.write_file("VP/RUN.COM", "x");
  drive.set_mode("VP/VX01.LOD", 0444);  // read-only to DOS, also for root
  Deletion deletion(drive, "y\n");
  retire::delete_program_files(deletion.state);
  EXPECT_EQ(deletion.console.output(), std::string(kQuestion) + "    Deleting... Done.\r\n");
  EXPECT_EQ(drive.list("VP"), std::vector<std::string>{"VX01.LOD"});
}

TEST(DeleteProgramFiles, LowerCaseHostNamesAreRemovedToo) {
  TempDrive drive;
  drive.write_file("VP/vxplex.lod", "x");
  drive.write_file("VP/vx.bat", "x");
  Deletion deletion(drive, "y\n");
  retire::delete_program_files(deletion.state);
  EXPECT_TRUE(drive.list("VP").empty());
}

}  // namespace
