/*
 * Holds the help text as one string literal, so the returned view stays valid for the whole run.
 */
#include "cvnsync/usage.h"

namespace cvnsync {

std::string_view usage_text() {
  // Codes 0 and 1 restate kExitDone and kExitFailed by hand, so changing either constant means
  // changing this text.
  return "cvnsync - copies the Corvane master data file into every working directory\r\n"
         "\r\n"
         "Copies \\CVN\\SYBASRW.LD4 of the current drive over SYBASRW.LD4 in each\r\n"
         "directory \\??CVN of its root that already holds that file. A failed copy\r\n"
         "leaves that file as it was and ends the run. Takes no arguments and prints\r\n"
         "nothing.\r\n"
         "\r\n"
         "Exit codes:\r\n"
         "  0  done, or no working directory found\r\n"
         "  1  a copy failed, or the search for working directories failed\r\n"
         "  3  the drives are not set up (see the message on standard error)\r\n";
}

}  // namespace cvnsync
