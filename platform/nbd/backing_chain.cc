#include "platform/nbd/backing_chain.h"

#include <sys/stat.h>

#include "platform/nbd/host_tool.h"
#include "platform/nbd/qcow2_header.h"

namespace platform::nbd {

namespace {

std::string text_member(const JsonValue& file, const std::string& name) {
  const JsonValue* member = file.member(name);
  return member != nullptr && member->kind() == JsonValue::Kind::kString ? member->text()
                                                                          : std::string();
}

// "json:{...}", "nbd://...", "http:..." and the like name no local file: a protocol prefix is
// letters (and '+', '-', '.') before a colon, with no slash before it.
bool has_protocol(const std::string& name) {
  const std::size_t colon = name.find(':');
  if (colon == std::string::npos || colon == 0) {
    return false;
  }
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = name[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!letter && c != '+' && c != '-' && c != '.' && c != '_') {
      return false;
    }
  }
  return true;
}

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

bool is_plain_file(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// The problem of the backing file that `file` (at `file_path`) names; empty when it is sound.
std::string backing_file_problem(const JsonValue& file, const std::string& file_path,
                                 std::string& backing_path) {
  const std::string named = text_member(file, "backing-filename");
  std::string full = text_member(file, "full-backing-filename");
  full = full.empty() ? named : full;
  if (has_protocol(named) || has_protocol(full)) {
    return "backing file " + named + " is not a local file";
  }
  backing_path = full.starts_with('/') ? full : folder_of(file_path) + full;
  if (!is_plain_file(backing_path)) {
    return "backing file " + named + " is missing or not a plain file";
  }
  if (text_member(file, "backing-filename-format").empty()) {
    return "backing file " + named + " has no recorded format";
  }
  return std::string();
}

}  // namespace

std::string backing_chain_problem(const JsonValue& chain, const std::string& path) {
  if (chain.kind() != JsonValue::Kind::kArray || chain.items().empty()) {
    return "qemu-img reports no backing chain";
  }
  if (const JsonValue* data = chain.items().front().member("format-specific");
      data != nullptr && data->member("data") != nullptr &&
      text_member(*data->member("data"), "create-type") == "streamOptimized") {
    return "a streamOptimized VMDK, which qemu cannot write in place";
  }
  std::string file_path = path;
  const std::vector<JsonValue>& files = chain.items();
  for (std::size_t index = 0; index < files.size(); ++index) {
    const JsonValue& file = files[index];
    const JsonValue* encrypted = file.member("encrypted");
    if (encrypted != nullptr && encrypted->is_true()) {
      return index == 0 ? "an encrypted disk" : "backing file " + file_path + " is encrypted";
    }
    if (text_member(file, "backing-filename").empty()) {
      return index + 1 == files.size() ? std::string() : "qemu-img reports a broken chain";
    }
    std::string backing_path;
    if (std::string problem = backing_file_problem(file, file_path, backing_path);
        !problem.empty()) {
      return problem;
    }
    if (index + 1 == files.size()) {
      return "backing file " + text_member(file, "backing-filename") + " cannot be opened";
    }
    file_path = backing_path;
  }
  return std::string();
}

std::string check_backing_chain(const std::string& qemu_img, const std::string& path,
                                const std::string& qemu_format) {
  if (qemu_format == "qcow2" && qcow2_file_stands_alone(path)) {
    return std::string();
  }
  const ToolRun run = run_tool(qemu_img, {"info", "-f", qemu_format, "--backing-chain",
                                          "--output=json", path});
  if (!run.started) {
    return "qemu-img cannot be started";
  }
  if (run.exit_code != 0) {
    const std::string line = first_line(run.errors);
    return line.empty() ? "qemu-img cannot read the disk" : line;
  }
  const std::optional<JsonValue> chain = JsonValue::parse(run.output);
  if (!chain) {
    return "qemu-img's report on the disk cannot be read";
  }
  return backing_chain_problem(*chain, path);
}

}  // namespace platform::nbd
