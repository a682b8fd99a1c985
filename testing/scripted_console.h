// A console for tests: input given up front, output collected.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "platform/runtime/console.h"

namespace test_doubles {

class ScriptedConsole : public platform::Console {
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

}  // namespace test_doubles
