#include "platform/dos/dos_path.h"

#include "platform/dos/dos_name.h"

namespace platform {

namespace {

bool is_separator(char c) {
  return c == '\\' || c == '/';
}

bool is_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

// `out` keeps its components' storage, so that a parse reusing it allocates nothing.
bool parse_dos_path(std::string_view text, DosPathText& out) {
  out.drive.reset();
  out.absolute = false;
  out.components.clear();
  if (text.size() >= 2 && text[1] == ':') {
    if (!is_letter(text[0])) {
      return false;
    }
    out.drive = (text[0] | 0x20) - 'a';
    text.remove_prefix(2);
  }
  if (!text.empty() && is_separator(text.front())) {
    out.absolute = true;
    text.remove_prefix(1);
  }
  // Component by component: the scan for the next separator is the whole inner loop.
  const char* const end = text.data() + text.size();
  const char* start = text.data();
  for (;;) {
    const char* stop = start;
    while (stop != end && !is_separator(*stop)) {
      ++stop;
    }
    const std::string_view component(start, static_cast<std::size_t>(stop - start));
    if (stop == end) {
      out.components.push_back(component);
      return true;
    }
    if (component.empty()) {
      return false;
    }
    out.components.push_back(component);
    start = stop + 1;
  }
}

bool is_one_component(std::string_view text) {
  for (const char c : text) {
    if (is_separator(c) || c == ':') {
      return false;
    }
  }
  return true;
}

bool apply_components(std::vector<std::string>& directory,
                      const std::vector<std::string_view>& components) {
  for (std::string_view component : components) {
    if (component == ".") {
      continue;
    }
    if (component == "..") {
      if (directory.empty()) {
        return false;
      }
      directory.pop_back();
      continue;
    }
    directory.emplace_back();
    if (!dos_name_in_path_into(component, directory.back())) {
      directory.pop_back();
      return false;
    }
  }
  return true;
}

std::string joined_dos_path(const std::vector<std::string>& directory) {
  std::string result;
  for (const std::string& name : directory) {
    if (!result.empty()) {
      result += '\\';
    }
    result += name;
  }
  return result;
}

bool within_directory_limit(const std::vector<std::string>& directory) {
  std::size_t length = directory.empty() ? 0 : directory.size() - 1;
  for (const std::string& name : directory) {
    length += name.size();
  }
  return length <= kMaxDirectoryPath;
}

}  // namespace platform
