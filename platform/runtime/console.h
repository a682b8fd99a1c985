// The console: messages to standard output byte for byte, answers from standard input one
// byte at a time. Output is flushed before every read.
#pragma once

#include <string>
#include <string_view>

namespace platform {

class Console {
 public:
  virtual ~Console() = default;
  virtual void write(std::string_view text) = 0;
  // The next byte of input (0..255), or -1 at the end of input.
  virtual int read_byte() = 0;
  virtual void flush() = 0;
};

// Standard input and output of the process.
class StandardConsole : public Console {
 public:
  ~StandardConsole() override;  // flushes
  void write(std::string_view text) override;
  int read_byte() override;
  void flush() override;

 private:
  std::string pending_;
  bool input_ended_ = false;
};

// For tests: input given up front, output collected.
class ScriptedConsole : public Console {
 public:
  explicit ScriptedConsole(std::string input = {}) : input_(std::move(input)) {}
  void write(std::string_view text) override { output_.append(text); }
  int read_byte() override;
  void flush() override {}
  const std::string& output() const { return output_; }
  std::size_t bytes_read() const { return position_; }

 private:
  std::string input_;
  std::size_t position_ = 0;
  std::string output_;
};

}  // namespace platform
