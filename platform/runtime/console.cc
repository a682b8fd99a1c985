#include "platform/runtime/console.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "platform/linux/posix_retry.h"

namespace platform {

namespace {

constexpr int kStandardInput = 0;
constexpr int kStandardOutput = 1;

// Consoles with output not yet written: a program that ends through exit() (rather than by
// returning from main) must not lose its last messages.
std::vector<StandardConsole*>& pending_consoles() {
  // Never destroyed: it must outlive every static destructor and the exit handler.
  static auto* consoles = new std::vector<StandardConsole*>;
  return *consoles;
}

void flush_pending_consoles() {
  // A copy: flush() takes each console off the list.
  const std::vector<StandardConsole*> consoles = pending_consoles();
  for (StandardConsole* console : consoles) {
    console->flush();
  }
}

void register_pending(StandardConsole* console) {
  static const bool registered = std::atexit(flush_pending_consoles) == 0;
  (void)registered;
  auto& consoles = pending_consoles();
  if (std::find(consoles.begin(), consoles.end(), console) == consoles.end()) {
    consoles.push_back(console);
  }
}

void unregister_pending(StandardConsole* console) {
  auto& consoles = pending_consoles();
  consoles.erase(std::remove(consoles.begin(), consoles.end(), console), consoles.end());
}

}  // namespace

StandardConsole::~StandardConsole() {
  flush();
}

void StandardConsole::write(std::string_view text) {
  if (text.empty()) {
    return;
  }
  if (pending_.empty()) {
    register_pending(this);
  }
  pending_.append(text);
}

void StandardConsole::flush() {
  std::size_t done = 0;
  while (done < pending_.size()) {
    const ssize_t written = retry_on_eintr(
        [&] { return ::write(kStandardOutput, pending_.data() + done, pending_.size() - done); });
    if (written <= 0) {
      break;  // nowhere to report it: the messages are the program's only output
    }
    done += static_cast<std::size_t>(written);
  }
  pending_.clear();
  unregister_pending(this);
}

// The end of input is remembered: after Ctrl-D on a terminal a later read would wait again.
int StandardConsole::read_byte() {
  flush();
  if (input_ended_) {
    return -1;
  }
  unsigned char byte = 0;
  if (retry_on_eintr([&] { return ::read(kStandardInput, &byte, 1); }) == 1) {
    return byte;
  }
  input_ended_ = true;
  return -1;
}

int ScriptedConsole::read_byte() {
  if (position_ >= input_.size()) {
    return -1;
  }
  return static_cast<unsigned char>(input_[position_++]);
}

}  // namespace platform
