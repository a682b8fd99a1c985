// Signals deferred to safe points, as a run with an image drive has them: each case runs in a
// child process and must end by the signal, at the moment the case says, after the clean-up it
// says (what the child writes on standard error shows how far it got).
#include "platform/process/interruption.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "platform/linux/posix_signal_host.h"
#include "tests/support/signal_defaults.h"

namespace {

namespace interruption = platform::interruption;

// A child stuck by a fault ends by SIGALRM, which no case expects, instead of hanging the test.
// The cases count on the signals' default actions, whatever the test binary was started with.
void start_deferring() {
  test_support::use_default_signal_actions({SIGINT, SIGTERM, SIGHUP, SIGALRM});
  ::alarm(10);
  interruption::install_handlers(interruption::posix_signal_host());
  interruption::defer_to_safe_points([] { std::fputs("drives cleaned ", stderr); });
}

void say(const char* text) {
  std::fputs(text, stderr);
}

TEST(InterruptionDeathTest, ASignalWaitsForTheNextSafePointAndEndsAfterTheDrivesClean) {
  EXPECT_EXIT(
      {
        start_deferring();
        std::raise(SIGTERM);
        say("recorded ");
        interruption::at_safe_point();
        say("past the safe point");
        std::exit(0);
      },
      testing::KilledBySignal(SIGTERM), "^recorded drives cleaned $");
}

TEST(InterruptionDeathTest, ASecondSignalWhileTheFirstWaitsEndsTheRunAtOnce) {
  EXPECT_EXIT(
      {
        start_deferring();
        std::raise(SIGINT);
        say("first ");
        std::raise(SIGHUP);
        say("past the second");
        std::exit(0);
      },
      testing::KilledBySignal(SIGHUP), "^first $");
}

// Once the drives are closed there is nothing of theirs to clean: a recorded signal ends the
// run there, and a later one at once.
TEST(InterruptionDeathTest, AfterTheDrivesCloseASignalEndsTheRunAtOnce) {
  EXPECT_EXIT(
      {
        start_deferring();
        interruption::end_deferring();
        say("closed ");
        std::raise(SIGTERM);
        say("past the signal");
        std::exit(0);
      },
      testing::KilledBySignal(SIGTERM), "^closed $");
  EXPECT_EXIT(
      {
        start_deferring();
        std::raise(SIGTERM);
        say("recorded ");
        interruption::end_deferring();
        say("past the end of deferring");
        std::exit(0);
      },
      testing::KilledBySignal(SIGTERM), "^recorded $");
}

// A run waiting for an answer that never comes: the signal that arrives during the wait, and
// one recorded just before it, both end the run.
TEST(InterruptionDeathTest, WaitingForInputEndsAtASignalBeforeOrDuringTheWait) {
  for (const bool during : {false, true}) {
    EXPECT_EXIT(
        {
          int never_written[2];
          if (::pipe(never_written) != 0) {
            std::exit(2);
          }
          start_deferring();
          if (!during) {
            std::raise(SIGINT);
          } else if (::fork() == 0) {
            ::usleep(50'000);
            ::kill(::getppid(), SIGINT);
            std::_Exit(0);
          }
          say("waiting ");
          interruption::wait_for_input(never_written[0]);
          say("past the wait");
          std::exit(0);
        },
        testing::KilledBySignal(SIGINT), "^waiting drives cleaned $")
        << (during ? "during the wait" : "before the wait");
  }
}

}  // namespace
