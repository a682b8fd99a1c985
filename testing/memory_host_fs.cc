#include "testing/memory_host_fs.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/folder/dos_attribute_value.h"

namespace test_doubles {

using platform::HostKind;

namespace {

}  // namespace

bool MemoryHostFs::fail(int error_number) {
  errno_ = error_number;
  return false;
}

int MemoryHostFs::root_index(const std::string& host_path) const {
  const auto it = std::find(root_paths_.begin(), root_paths_.end(), host_path);
  return it == root_paths_.end() ? -1 : static_cast<int>(it - root_paths_.begin());
}

const MemoryHostFs::Node* MemoryHostFs::lookup(const std::string& host_path,
                                               const std::string& path) const {
  const int root = root_index(host_path);
  if (root < 0) {
    return nullptr;
  }
  const Node* node = roots_[static_cast<std::size_t>(root)].get();
  std::size_t start = 0;
  while (!path.empty() && start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const auto child = node->children.find(path.substr(start, end - start));
    if (child == node->children.end()) {
      return nullptr;
    }
    node = child->second.get();
    start = end + 1;
  }
  return node;
}

void MemoryHostFs::add_drive(const std::string& host_path) {
  root_paths_.push_back(host_path);
  roots_.push_back(std::make_shared<Node>());
}

bool MemoryHostFs::split(const std::string& path, std::vector<std::string>& components) {
  components.clear();
  if (path.empty()) {
    return true;
  }
  std::size_t start = 0;
  while (true) {
    const std::size_t end = path.find('/', start);
    std::string component =
        path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (component.empty() || component == "." || component == ".." ||
        component.find('\0') != std::string::npos) {
      ++unclean_paths_;
      return fail(EINVAL);
    }
    components.push_back(std::move(component));
    if (end == std::string::npos) {
      return true;
    }
    start = end + 1;
  }
}

std::shared_ptr<MemoryHostFs::Node> MemoryHostFs::find(int root, const std::string& path) {
  if (root < 0 || static_cast<std::size_t>(root) >= roots_.size()) {
    fail(EBADF);
    return nullptr;
  }
  std::vector<std::string> components;
  if (!split(path, components)) {
    return nullptr;
  }
  std::shared_ptr<Node> node = roots_[static_cast<std::size_t>(root)];
  for (const std::string& component : components) {
    if (node->kind != HostKind::kDirectory) {
      fail(ENOTDIR);
      return nullptr;
    }
    const auto it = node->children.find(component);
    if (it == node->children.end()) {
      fail(ENOENT);
      return nullptr;
    }
    node = it->second;
  }
  return node;
}

std::shared_ptr<MemoryHostFs::Node> MemoryHostFs::find_parent(int root, const std::string& path,
                                                              std::string& name) {
  std::vector<std::string> components;
  if (!split(path, components)) {
    return nullptr;
  }
  if (components.empty()) {
    fail(EBUSY);  // the root itself has no parent
    return nullptr;
  }
  name = components.back();
  const std::size_t cut = path.size() - name.size();
  std::shared_ptr<Node> parent = find(root, cut == 0 ? std::string() : path.substr(0, cut - 1));
  if (parent != nullptr && parent->kind != HostKind::kDirectory) {
    fail(ENOTDIR);
    return nullptr;
  }
  return parent;
}

std::shared_ptr<MemoryHostFs::Node> MemoryHostFs::put_node(const std::string& host_path,
                                                           const std::string& path, HostKind kind) {
  const int root = root_index(host_path);
  if (root < 0) {
    return nullptr;
  }
  std::shared_ptr<Node> node = roots_[static_cast<std::size_t>(root)];
  std::vector<std::string> components;
  if (!split(path, components) || components.empty()) {
    return nullptr;
  }
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (node->kind != HostKind::kDirectory) {
      return nullptr;
    }
    std::shared_ptr<Node>& child = node->children[components[i]];
    const bool last = i + 1 == components.size();
    if (child == nullptr) {
      child = std::make_shared<Node>();
      child->kind = last ? kind : HostKind::kDirectory;
    } else if (last && child->kind != kind) {
      return nullptr;
    }
    node = child;
  }
  return node;
}

bool MemoryHostFs::put_file(const std::string& host_path, const std::string& path,
                            std::string_view data, bool owner_writable) {
  const std::shared_ptr<Node> node = put_node(host_path, path, HostKind::kFile);
  if (node == nullptr) {
    return false;
  }
  node->data.assign(data);
  node->mode = owner_writable ? kWritableMode : kReadOnlyMode;
  return true;
}

bool MemoryHostFs::put_directory(const std::string& host_path, const std::string& path) {
  return put_node(host_path, path, HostKind::kDirectory) != nullptr;
}

bool MemoryHostFs::put_other(const std::string& host_path, const std::string& path) {
  return put_node(host_path, path, HostKind::kOther) != nullptr;
}

bool MemoryHostFs::put_stored_attributes(const std::string& host_path, const std::string& path,
                                         std::uint8_t stored) {
  const int root = root_index(host_path);
  if (root < 0) {
    return false;
  }
  const std::shared_ptr<Node> node = find(root, path);
  if (node == nullptr) {
    return false;
  }
  node->extended[platform::kDosAttributeName] = platform::updated_dos_attribute("", stored);
  return true;
}

bool MemoryHostFs::file_data(const std::string& host_path, const std::string& path,
                             std::string& out) const {
  const Node* node = lookup(host_path, path);
  if (node == nullptr || node->kind != HostKind::kFile) {
    return false;
  }
  out = node->data;
  return true;
}

bool MemoryHostFs::exists(const std::string& host_path, const std::string& path) const {
  return lookup(host_path, path) != nullptr;
}

bool MemoryHostFs::open_root(const std::string& host_path, int& root) {
  const int index = root_index(host_path);
  if (index < 0) {
    return fail(ENOENT);
  }
  root = index;
  return true;
}

std::string MemoryHostFs::root_path(int root) const {
  if (root < 0 || static_cast<std::size_t>(root) >= root_paths_.size()) {
    return std::string();
  }
  return root_paths_[static_cast<std::size_t>(root)];
}

bool MemoryHostFs::list_directory(int root, const std::string& path,
                                  std::vector<platform::HostEntry>& out) {
  const std::shared_ptr<Node> node = find(root, path);
  if (node == nullptr) {
    return false;
  }
  if (node->kind != HostKind::kDirectory) {
    return fail(ENOTDIR);
  }
  out.clear();
  for (const auto& [name, child] : node->children) {
    out.push_back(platform::HostEntry{name, child->kind});
  }
  return true;
}

bool MemoryHostFs::query(int root, const std::string& path, platform::HostAttributes& out) {
  const std::shared_ptr<Node> node = find(root, path);
  if (node == nullptr) {
    return false;
  }
  out.kind = node->kind;
  out.size = node->kind == HostKind::kFile ? node->data.size() : 0;
  out.owner_writable = (node->mode & 0200) != 0;
  out.has_stored = false;
  out.stored = 0;
  if (const auto stored = node->extended.find(platform::kDosAttributeName);
      stored != node->extended.end()) {
    const std::optional<std::uint8_t> bits = platform::parse_dos_attribute(stored->second);
    out.has_stored = bits.has_value();
    out.stored = bits.value_or(0);
  }
  return true;
}

bool MemoryHostFs::store_attributes(int root, const std::string& path, std::uint8_t stored) {
  const std::shared_ptr<Node> node = find(root, path);
  if (node == nullptr) {
    return false;
  }
  if (node->kind == HostKind::kOther) {
    return fail(EPERM);
  }
  std::string& value = node->extended[platform::kDosAttributeName];
  value = platform::updated_dos_attribute(value, stored);
  return true;
}

bool MemoryHostFs::read_metadata(int root, const std::string& path, platform::HostMetadata& out) {
  const std::shared_ptr<Node> node = find(root, path);
  if (node == nullptr) {
    return false;
  }
  if (node->kind != HostKind::kFile) {
    return fail(EACCES);
  }
  out = platform::HostMetadata{};
  out.mode = node->mode;
  out.extended.assign(node->extended.begin(), node->extended.end());
  return true;
}

bool MemoryHostFs::apply_metadata(platform::HostHandle handle,
                                  const platform::HostMetadata& metadata) {
  Handle* open_file = handle_of(handle);
  if (open_file == nullptr) {
    return false;
  }
  if (metadata.owner != 0 || metadata.group != 0) {
    return fail(EPERM);
  }
  open_file->node->mode = metadata.mode;
  open_file->node->extended = {metadata.extended.begin(), metadata.extended.end()};
  return true;
}

bool MemoryHostFs::open(int root, const std::string& path, platform::HostOpenMode mode,
                        platform::HostHandle& out) {
  std::string name;
  const std::shared_ptr<Node> parent = find_parent(root, path, name);
  if (parent == nullptr) {
    return false;
  }
  std::shared_ptr<Node>& slot = parent->children[name];
  const bool created = slot == nullptr;
  if (created) {
    if (mode == platform::HostOpenMode::kRead || mode == platform::HostOpenMode::kReadWrite) {
      parent->children.erase(name);
      return fail(ENOENT);
    }
    slot = std::make_shared<Node>();
    slot->kind = HostKind::kFile;
  } else if (mode == platform::HostOpenMode::kCreateNew) {
    return fail(EEXIST);
  }
  const std::shared_ptr<Node> node = slot;
  if (node->kind == HostKind::kDirectory) {
    return fail(EISDIR);
  }
  if (node->kind == HostKind::kOther) {
    return fail(ELOOP);
  }
  if (mode == platform::HostOpenMode::kCreateTruncate) {
    node->data.clear();
  }
  Handle handle;
  handle.node = node;
  handle.writable = mode != platform::HostOpenMode::kRead;
  out = next_handle_++;
  handles_.emplace(out, std::move(handle));
  return true;
}

MemoryHostFs::Handle* MemoryHostFs::handle_of(platform::HostHandle handle) {
  const auto it = handles_.find(handle);
  if (it == handles_.end()) {
    fail(EBADF);
    return nullptr;
  }
  return &it->second;
}

long MemoryHostFs::read(platform::HostHandle handle, void* buffer, std::size_t count) {
  Handle* open_file = handle_of(handle);
  if (open_file == nullptr) {
    return -1;
  }
  const std::string& data = open_file->node->data;
  if (open_file->position >= data.size()) {
    return 0;
  }
  const std::size_t n = std::min(count, data.size() - open_file->position);
  std::memcpy(buffer, data.data() + open_file->position, n);
  open_file->position += n;
  return static_cast<long>(n);
}

long MemoryHostFs::write(platform::HostHandle handle, const void* buffer, std::size_t count) {
  Handle* open_file = handle_of(handle);
  if (open_file == nullptr) {
    return -1;
  }
  if (!open_file->writable) {
    fail(EBADF);
    return -1;
  }
  if (write_budget_ != 0 && bytes_written_ + count > write_budget_) {
    fail(ENOSPC);
    return -1;
  }
  bytes_written_ += count;
  std::string& data = open_file->node->data;
  if (data.size() < open_file->position + count) {
    data.resize(open_file->position + count, '\0');
  }
  if (count != 0) {
    std::memcpy(data.data() + open_file->position, buffer, count);
  }
  open_file->position += count;
  return static_cast<long>(count);
}

bool MemoryHostFs::seek(platform::HostHandle handle, std::int64_t offset, platform::HostSeek origin,
                        std::int64_t& position) {
  Handle* open_file = handle_of(handle);
  if (open_file == nullptr) {
    return false;
  }
  std::int64_t base = 0;
  if (origin == platform::HostSeek::kCurrent) {
    base = static_cast<std::int64_t>(open_file->position);
  } else if (origin == platform::HostSeek::kEnd) {
    base = static_cast<std::int64_t>(open_file->node->data.size());
  }
  constexpr std::int64_t kLimit = std::int64_t{1} << 40;
  if (offset > kLimit || offset < -kLimit || base + offset < 0 || base + offset > kLimit) {
    return fail(EINVAL);
  }
  open_file->position = static_cast<std::size_t>(base + offset);
  position = base + offset;
  return true;
}

bool MemoryHostFs::truncate(platform::HostHandle handle, std::int64_t length) {
  Handle* open_file = handle_of(handle);
  if (open_file == nullptr) {
    return false;
  }
  if (!open_file->writable || length < 0 || length > (std::int64_t{1} << 32)) {
    return fail(EINVAL);
  }
  open_file->node->data.resize(static_cast<std::size_t>(length), '\0');
  return true;
}

bool MemoryHostFs::reserve(platform::HostHandle handle, std::int64_t length) {
  Handle* open_file = handle_of(handle);
  if (open_file == nullptr) {
    return false;
  }
  const auto size = static_cast<std::int64_t>(open_file->node->data.size());
  if (write_budget_ != 0 && length > size &&
      bytes_written_ + static_cast<std::size_t>(length - size) > write_budget_) {
    return fail(ENOSPC);
  }
  return true;
}

bool MemoryHostFs::sync(platform::HostHandle handle) {
  return handle_of(handle) != nullptr;
}

bool MemoryHostFs::close(platform::HostHandle handle) {
  if (handles_.erase(handle) == 0) {
    return fail(EBADF);
  }
  return true;
}

bool MemoryHostFs::take_share_lock(platform::HostHandle handle, platform::ShareLock lock) {
  Handle* open_file = handle_of(handle);
  if (open_file == nullptr) {
    return false;
  }
  open_file->locks.insert(lock);
  return true;
}

bool MemoryHostFs::share_lock_held_elsewhere(platform::HostHandle handle, platform::ShareLock lock,
                                             bool& held) {
  Handle* open_file = handle_of(handle);
  if (open_file == nullptr) {
    return false;
  }
  held = false;
  for (const auto& [number, other] : handles_) {
    if (number != handle && other.node == open_file->node && other.locks.count(lock) != 0) {
      held = true;
    }
  }
  return true;
}

bool MemoryHostFs::still_named(platform::HostHandle handle, int root, const std::string& path,
                               bool& named) {
  Handle* open_file = handle_of(handle);
  if (open_file == nullptr) {
    return false;
  }
  const std::shared_ptr<Node> node = find(root, path);
  if (node == nullptr && errno_ != ENOENT) {
    return false;
  }
  named = node == open_file->node;
  return true;
}

bool MemoryHostFs::remove(int root, const std::string& path) {
  std::string name;
  const std::shared_ptr<Node> parent = find_parent(root, path, name);
  if (parent == nullptr) {
    return false;
  }
  const auto it = parent->children.find(name);
  if (it == parent->children.end()) {
    return fail(ENOENT);
  }
  if (it->second->kind == HostKind::kDirectory) {
    return fail(EISDIR);
  }
  parent->children.erase(it);
  return true;
}

bool MemoryHostFs::rename(int root, const std::string& from, const std::string& to) {
  std::string from_name;
  std::string to_name;
  const std::shared_ptr<Node> from_parent = find_parent(root, from, from_name);
  if (from_parent == nullptr) {
    return false;
  }
  const std::shared_ptr<Node> to_parent = find_parent(root, to, to_name);
  if (to_parent == nullptr) {
    return false;
  }
  const auto source = from_parent->children.find(from_name);
  if (source == from_parent->children.end()) {
    return fail(ENOENT);
  }
  const std::shared_ptr<Node> moving = source->second;
  const auto target = to_parent->children.find(to_name);
  if (target != to_parent->children.end()) {
    if (target->second == moving) {
      return true;
    }
    if (target->second->kind == HostKind::kDirectory) {
      return fail(moving->kind == HostKind::kDirectory && !target->second->children.empty()
                      ? ENOTEMPTY
                      : EISDIR);
    }
    if (moving->kind == HostKind::kDirectory) {
      return fail(ENOTDIR);
    }
  }
  if (moving->kind == HostKind::kDirectory) {
    // A directory cannot move below itself.
    if (to.size() > from.size() && to.compare(0, from.size(), from) == 0 &&
        to[from.size()] == '/') {
      return fail(EINVAL);
    }
  }
  from_parent->children.erase(from_name);
  to_parent->children[to_name] = moving;
  return true;
}

}  // namespace test_doubles
