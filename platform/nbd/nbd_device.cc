#include "platform/nbd/nbd_device.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "platform/nbd/libnbd_api.h"

namespace platform::nbd {

namespace {

using Clock = std::chrono::steady_clock;

// Enough writes in flight to hide the round trips of a long run of writes (at most 8 MiB).
constexpr std::size_t kWritesInFlight = 8;
constexpr std::size_t kGatheredBytes = 1024 * 1024;
// No callback: completions are collected with nbd_aio_command_completed (libnbd's
// NBD_NULL_COMPLETION is a C compound literal, which C++ does not have).
constexpr nbd_completion_callback kNoCompletion{};

// The devices still open: the process's exit closes them, so a started server ends with it.
// Never destroyed: a device that a static object holds may be destroyed after exit's handlers.
std::vector<NbdDevice*>& open_devices() {
  static auto* devices = new std::vector<NbdDevice*>;
  return *devices;
}

void close_open_devices() {
  const std::vector<NbdDevice*> devices = open_devices();
  for (NbdDevice* device : devices) {
    device->close();
  }
}

void remember(NbdDevice* device) {
  static std::once_flag registered;
  std::call_once(registered, [] { std::atexit(close_open_devices); });
  open_devices().push_back(device);
}

void forget(NbdDevice* device) {
  std::vector<NbdDevice*>& devices = open_devices();
  devices.erase(std::remove(devices.begin(), devices.end(), device), devices.end());
}

// libnbd's last error as one line, without the name of the libnbd call it begins with.
std::string last_error() {
  const char* text = libnbd().get_error();
  std::string line = text != nullptr ? text : "unknown error";
  std::replace(line.begin(), line.end(), '\n', ' ');
  for (const char* prefix : {"nbd_", "handshake: "}) {
    const std::size_t colon = line.find(": ");
    if (line.starts_with(prefix) && colon != std::string::npos) {
      line.erase(0, colon + 2);
    }
  }
  return line;
}

int milliseconds_left(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 1'000'000));
}

// Runs the connection's state machine until `done` holds; false on an error or at the deadline.
template <typename Done>
bool poll_until(nbd_handle* handle, Clock::time_point deadline, Done done) {
  while (!done()) {
    const int left = milliseconds_left(deadline);
    if (left == 0 || libnbd().poll(handle, left) < 0) {
      return false;
    }
  }
  return true;
}

// One of this process's standard streams pointed elsewhere for as long as this lives.
class RedirectedStream {
 public:
  RedirectedStream(int stream, int target) : stream_(stream) {
    if (target >= 0) {
      saved_ = fcntl(stream, F_DUPFD_CLOEXEC, 3);
      if (saved_ >= 0 && dup2(target, stream) < 0) {
        ::close(saved_);
        saved_ = -1;
      }
    }
  }
  ~RedirectedStream() {
    if (saved_ >= 0) {
      dup2(saved_, stream_);
      ::close(saved_);
    }
  }
  RedirectedStream(const RedirectedStream&) = delete;
  RedirectedStream& operator=(const RedirectedStream&) = delete;

 private:
  int stream_;
  int saved_ = -1;
};

// Runs `connect`, which forks the server, with the standard streams the server is to inherit:
// /dev/null for input and output, so that it holds neither the terminal nor a pipe that a
// caller reads to its end, and `error_descriptor` (-1: this process's own) for errors.
template <typename Connect>
int with_server_streams(int error_descriptor, Connect connect) {
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  int result = -1;
  int error_number = 0;
  {
    const RedirectedStream input(STDIN_FILENO, null);
    const RedirectedStream output(STDOUT_FILENO, null);
    const RedirectedStream errors(STDERR_FILENO, error_descriptor);
    result = connect();
    error_number = errno;
  }
  if (null >= 0) {
    ::close(null);
  }
  errno = error_number;
  return result;
}

}  // namespace

NbdDevice::NbdDevice(nbd_handle* handle, std::chrono::milliseconds timeout)
    : handle_(handle), timeout_(timeout) {
  remember(this);
}

NbdDevice::~NbdDevice() {
  close();
  forget(this);
}

void NbdDevice::close() {
  if (handle_ == nullptr) {
    return;
  }
  // A clean disconnect lets a started server finish its writes and exit; closing waits for it.
  // Reads still on their way are waited for too: a server may end a connection whose replies
  // it cannot send as a failure.
  const auto deadline = Clock::now() + timeout_;
  if (!broken_ && settle_writes(0) &&
      poll_until(handle_, deadline, [&] { return libnbd().aio_in_flight(handle_) <= 0; })) {
    libnbd().shutdown(handle_, 0);
    poll_until(handle_, deadline, [&] {
      return libnbd().aio_is_closed(handle_) != 0 || libnbd().aio_is_dead(handle_) != 0;
    });
  }
  libnbd().close(handle_);
  handle_ = nullptr;
  broken_ = true;
  in_flight_.clear();  // libnbd no longer holds their buffers
}

std::unique_ptr<NbdDevice> NbdDevice::connected(nbd_handle* handle,
                                                std::chrono::milliseconds timeout,
                                                std::string& problem) {
  const std::int64_t size = libnbd().get_size(handle);
  const int read_only = libnbd().is_read_only(handle);
  if (size < 0 || read_only < 0) {
    problem = "the NBD export's size cannot be read (" + last_error() + ")";
    libnbd().close(handle);
    return nullptr;
  }
  std::unique_ptr<NbdDevice> device(new NbdDevice(handle, timeout));
  device->read_only_ = read_only != 0;
  device->sector_count_ = static_cast<std::uint64_t>(size) / kUnit;
  ReadCache::Disk& server = *device;
  device->cache_ = std::make_unique<ReadCache>(device->sector_count_ * kUnit, server);
  return device;
}

std::unique_ptr<NbdDevice> NbdDevice::connect_uri(const std::string& uri, std::string& problem,
                                                  std::chrono::milliseconds timeout) {
  if (load_libnbd(problem) == nullptr) {
    return nullptr;
  }
  nbd_handle* handle = libnbd().create();
  if (handle == nullptr) {
    problem = "no NBD connection can be made (" + last_error() + ")";
    return nullptr;
  }
  if (uri.starts_with("nbds") && libnbd().supports_tls(handle) != 1) {
    problem = "this build of libnbd has no TLS for nbds:// URIs";
    libnbd().close(handle);
    return nullptr;
  }
  const auto deadline = Clock::now() + timeout;
  if (libnbd().aio_connect_uri(handle, uri.c_str()) < 0 ||
      !poll_until(handle, deadline, [&] { return libnbd().aio_is_connecting(handle) == 0; }) ||
      libnbd().aio_is_ready(handle) == 0) {
    const bool timed_out = Clock::now() >= deadline;
    problem = timed_out ? "the NBD server does not answer" : "NBD server: " + last_error();
    libnbd().close(handle);
    return nullptr;
  }
  return connected(handle, timeout, problem);
}

std::unique_ptr<NbdDevice> NbdDevice::start_server(const std::vector<std::string>& command,
                                                   int error_descriptor, std::string& problem,
                                                   std::chrono::milliseconds timeout) {
  if (load_libnbd(problem) == nullptr) {
    return nullptr;
  }
  nbd_handle* handle = libnbd().create();
  if (handle == nullptr) {
    problem = "no NBD connection can be made (" + last_error() + ")";
    return nullptr;
  }
  std::vector<char*> arguments;
  for (const std::string& argument : command) {
    arguments.push_back(const_cast<char*>(argument.c_str()));
  }
  arguments.push_back(nullptr);
  const int result = with_server_streams(error_descriptor, [&] {
    return libnbd().connect_systemd_socket_activation(handle, arguments.data());
  });
  if (result < 0) {
    problem = last_error();
    libnbd().close(handle);
    return nullptr;
  }
  return connected(handle, timeout, problem);
}

bool NbdDevice::fail() {
  if (!broken_ && handle_ != nullptr) {
    // A request may still be on its way: the connection is dropped rather than reused.
    libnbd().shutdown(handle_, LIBNBD_SHUTDOWN_ABANDON_PENDING);
  }
  broken_ = true;
  return false;
}

bool NbdDevice::completed(std::int64_t cookie) {
  if (cookie < 0) {
    return fail();
  }
  const auto request = static_cast<std::uint64_t>(cookie);
  int state = 0;
  const bool answered = poll_until(handle_, Clock::now() + timeout_, [&] {
    state = libnbd().aio_command_completed(handle_, request);
    return state != 0;
  });
  return answered && state == 1 ? true : fail();
}

bool NbdDevice::send_gathered() {
  if (gathered_.empty()) {
    return true;
  }
  WriteInFlight& write =
      in_flight_.emplace_back(WriteInFlight{-1, gathered_offset_, std::move(gathered_)});
  gathered_ = {};
  write.cookie = libnbd().aio_pwrite(handle_, write.bytes.data(), write.bytes.size(), gathered_offset_,
                                kNoCompletion, 0);
  return write.cookie < 0 ? fail() : settle_writes(kWritesInFlight);
}

bool NbdDevice::settle_writes(std::size_t left) {
  if (broken_ || (left == 0 && !send_gathered())) {
    return false;
  }
  while (in_flight_.size() > left) {
    const std::int64_t cookie = in_flight_.front().cookie;
    if (!completed(cookie)) {
      return false;  // the buffers stay until the connection is closed
    }
    if (write_out_ != nullptr) {
      write_out_->written(in_flight_.front().bytes.size());
    }
    in_flight_.pop_front();
  }
  return true;
}

bool NbdDevice::unanswered_write_overlaps(std::uint64_t offset, std::uint64_t count) const {
  const auto overlaps = [&](std::uint64_t start, std::size_t length) {
    return length != 0 && start < offset + count && offset < start + length;
  };
  if (overlaps(gathered_offset_, gathered_.size())) {
    return true;
  }
  return std::any_of(in_flight_.begin(), in_flight_.end(), [&](const WriteInFlight& write) {
    return overlaps(write.offset, write.bytes.size());
  });
}

bool NbdDevice::read(std::uint64_t offset, std::span<std::uint8_t> bytes) {
  const bool must_wait = unanswered_write_overlaps(offset, bytes.size());
  return !broken_ && (!must_wait || settle_writes(0)) &&
         completed(libnbd().aio_pread(handle_, bytes.data(), bytes.size(), offset, kNoCompletion, 0));
}

std::optional<std::uint64_t> NbdDevice::start_read(std::uint64_t offset,
                                                   std::span<std::uint8_t> bytes) {
  // A read sent beside a write of the same bytes could see either: none is read ahead then.
  if (broken_ || unanswered_write_overlaps(offset, bytes.size())) {
    return std::nullopt;
  }
  const std::int64_t cookie =
      libnbd().aio_pread(handle_, bytes.data(), bytes.size(), offset, kNoCompletion, 0);
  return cookie < 0 ? std::nullopt : std::optional<std::uint64_t>(cookie);
}

// A read ahead that the server fails is only not used: the engine's own read of those bytes
// is what breaks the device. One with no reply in time breaks it, as the engine waits for it.
bool NbdDevice::finish_read(std::uint64_t ticket) {
  if (broken_) {
    return false;
  }
  int state = 0;
  const bool answered = poll_until(handle_, Clock::now() + timeout_, [&] {
    state = libnbd().aio_command_completed(handle_, ticket);
    return state != 0;
  });
  if (!answered) {
    return fail();
  }
  return state == 1;
}

bool NbdDevice::read_sectors(std::uint64_t first, std::span<std::uint8_t> bytes) {
  if (broken_ || !image::fits_device(*this, first, bytes.size())) {
    return false;
  }
  return cache_->read(first * kUnit, bytes);
}

bool NbdDevice::write_sectors(std::uint64_t first, std::span<const std::uint8_t> bytes) {
  if (broken_ || read_only_ || !image::fits_device(*this, first, bytes.size())) {
    return false;
  }
  const std::uint64_t offset = first * kUnit;
  const bool continues = !gathered_.empty() && offset == gathered_offset_ + gathered_.size() &&
                         gathered_.size() + bytes.size() <= kGatheredBytes;
  if (!continues) {
    if (!send_gathered()) {
      return false;
    }
    gathered_offset_ = offset;
  }
  gathered_.insert(gathered_.end(), bytes.begin(), bytes.end());
  cache_->written(offset, bytes);
  return true;
}

bool NbdDevice::flush() {
  if (read_only_) {
    return !broken_;
  }
  if (broken_) {
    return false;
  }
  if (!settle_writes(0)) {
    return false;
  }
  // A server that offers no flush has nothing more to wait for.
  if (libnbd().can_flush(handle_) != 1) {
    return true;
  }
  return completed(libnbd().aio_flush(handle_, kNoCompletion, 0));
}

}  // namespace platform::nbd
