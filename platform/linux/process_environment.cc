#include "platform/linux/process_environment.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <memory>

extern char** environ;

namespace platform {

Environment process_environment() {
  Environment environment;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const char* text = *entry;
    const char* equals = std::strchr(text, '=');
    if (equals != nullptr) {
      environment[std::string(text, equals)] = std::string(equals + 1);
    }
  }
  return environment;
}

std::string host_working_directory() {
  const std::unique_ptr<char, decltype(&::free)> path(::getcwd(nullptr, 0), &::free);
  return path != nullptr ? std::string(path.get()) : std::string();
}

std::optional<std::string> canonical_path(const std::string& path) {
  const std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr),
                                                          &::free);
  if (resolved == nullptr) {
    return std::nullopt;
  }
  return std::string(resolved.get());
}

}  // namespace platform
