#include "platform/windows/windows_text.h"

#include <windows.h>

#include <algorithm>

namespace platform::windows {

namespace {
constexpr std::wstring_view kExtended = L"\\\\?\\";
constexpr std::wstring_view kExtendedUnc = L"\\\\?\\UNC\\";
constexpr std::wstring_view kDevice = L"\\\\.\\";
constexpr std::wstring_view kUnc = L"\\\\";
}  // namespace

std::wstring wide(std::string_view text) {
  if (text.empty()) {
    return std::wstring();
  }
  const int size = static_cast<int>(text.size());
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring result(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), size, result.data(), length);
  return result;
}

std::string narrow(std::wstring_view text) {
  if (text.empty()) {
    return std::string();
  }
  const int size = static_cast<int>(text.size());
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), size, result.data(), length, nullptr, nullptr);
  return result;
}

std::wstring with_backslashes(std::wstring path) {
  std::replace(path.begin(), path.end(), L'/', L'\\');
  return path;
}

std::string with_slashes(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

std::wstring extended_path(std::wstring path) {
  path = with_backslashes(std::move(path));
  if (path.starts_with(kExtended) || path.starts_with(kDevice)) {
    return path;
  }
  if (path.starts_with(kUnc)) {
    return std::wstring(kExtendedUnc) + path.substr(kUnc.size());
  }
  return std::wstring(kExtended) + path;
}

std::wstring plain_path(std::wstring path) {
  if (path.starts_with(kExtendedUnc)) {
    return std::wstring(kUnc) + path.substr(kExtendedUnc.size());
  }
  if (path.starts_with(kExtended)) {
    return path.substr(kExtended.size());
  }
  return path;
}

}  // namespace platform::windows
