/*
 * Supplies the help text as one string literal, so the returned view stays valid for the whole
 * run; main hands it to the program start, and the help test compares the output with it.
 */
#include "vermark/usage.h"

namespace vermark {

// The exit codes are spelled out here by hand and must be kept in step with main_decision.h.
std::string_view usage_text() {
  return "vermark - installs the Corvane version file from the distribution diskette\r\n"
         "\r\n"
         "Reads the installed versions in \\cvn\\cvver.ld4 and \\cvn\\os2ver.ld4 on the\r\n"
         "current drive, replaces \\cvn\\cvver.ld4 by a:\\cvver.ld4 and, when the old\r\n"
         "installation calls for it, writes the version marker \"4\" into the new file.\r\n"
         "Takes no arguments and prints nothing.\r\n"
         "\r\n"
         "Exit codes:\r\n"
         "  0  nothing installed (a version file unusable, or the copy failed),\r\n"
         "     or the marker could not be written\r\n"
         "  1  the new version file was installed and marked\r\n"
         "  2  the new version file was installed as copied\r\n"
         "  3  the drives are not set up (see the message on standard error)\r\n";
}

}  // namespace vermark
