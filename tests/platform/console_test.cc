#include "platform/linux/standard_console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace platform {
namespace {

// What the child has written so far; empty when nothing comes within a few seconds.
std::string read_some(int fd) {
  pollfd ready{fd, POLLIN, 0};
  if (::poll(&ready, 1, 5000) != 1) {
    return {};
  }
  char buffer[64];
  const ssize_t got = ::read(fd, buffer, sizeof buffer);
  return got > 0 ? std::string(buffer, static_cast<std::size_t>(got)) : std::string();
}

// A child process talks through pipes: its question must arrive before it waits for the
// answer, and its last line must arrive although it ends through exit() with the console never
// destroyed.
TEST(StandardConsole, FlushesBeforeReadingAndAtExit) {
  int to_child[2];
  int from_child[2];
  ASSERT_EQ(::pipe(to_child), 0);
  ASSERT_EQ(::pipe(from_child), 0);
  std::fflush(nullptr);  // the child ends through exit() and must not repeat our buffered output
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(to_child[0], 0);
    ::dup2(from_child[1], 1);
    ::close(to_child[1]);
    ::close(from_child[0]);
    auto* console = new StandardConsole;  // deliberately never destroyed
    console->write("Question? ");
    const int answer = console->read_byte();
    const int after = console->read_byte();
    console->write(std::string("got ") + static_cast<char>(answer) +
                   (after == -1 ? " then end\r\n" : " then more\r\n"));
    std::exit(0);
  }
  ::close(to_child[0]);
  ::close(from_child[1]);
  EXPECT_EQ(read_some(from_child[0]), "Question? ");
  ASSERT_EQ(::write(to_child[1], "\xE9", 1), 1);
  ::close(to_child[1]);
  EXPECT_EQ(read_some(from_child[0]), "got \xE9 then end\r\n");
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ::close(from_child[0]);
}

// On a terminal, Ctrl-D ends the input once and later reads would wait for more: the console
// keeps answering end of input, even with another line typed behind the Ctrl-D.
TEST(StandardConsole, EndOfInputOnATerminalStaysEnded) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string terminal = ::ptsname(master);
  int from_child[2];
  ASSERT_EQ(::pipe(from_child), 0);
  ASSERT_EQ(::write(master, "\x04y\n", 3), 3);
  std::fflush(nullptr);  // the child ends through exit() and must not repeat our buffered output
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int input = ::open(terminal.c_str(), O_RDONLY | O_NOCTTY);
    ::dup2(input, 0);
    ::dup2(from_child[1], 1);
    auto* console = new StandardConsole;
    const int first = console->read_byte();
    const int second = console->read_byte();
    console->write(first == -1 && second == -1 ? "ended\r\n" : "read on\r\n");
    std::exit(0);
  }
  ::close(from_child[1]);
  EXPECT_EQ(read_some(from_child[0]), "ended\r\n");
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::close(from_child[0]);
  ::close(master);
}

}  // namespace
}  // namespace platform
