#include "platform/nbd/libnbd_api.h"

#include <dlfcn.h>

namespace platform::nbd {

namespace {

constexpr const char* kLibrary = "libnbd.so.0";

LibNbd loaded_calls;
bool loaded = false;

template <typename Function>
bool find(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(library, name));
  return function != nullptr;
}

bool find_all(void* library, LibNbd& calls) {
  return find(library, "nbd_create", calls.create) && find(library, "nbd_close", calls.close) &&
         find(library, "nbd_get_error", calls.get_error) &&
         find(library, "nbd_supports_tls", calls.supports_tls) &&
         find(library, "nbd_aio_connect_uri", calls.aio_connect_uri) &&
         find(library, "nbd_connect_systemd_socket_activation",
              calls.connect_systemd_socket_activation) &&
         find(library, "nbd_aio_is_connecting", calls.aio_is_connecting) &&
         find(library, "nbd_aio_is_ready", calls.aio_is_ready) &&
         find(library, "nbd_aio_is_closed", calls.aio_is_closed) &&
         find(library, "nbd_aio_is_dead", calls.aio_is_dead) &&
         find(library, "nbd_poll", calls.poll) && find(library, "nbd_shutdown", calls.shutdown) &&
         find(library, "nbd_get_size", calls.get_size) &&
         find(library, "nbd_is_read_only", calls.is_read_only) &&
         find(library, "nbd_can_flush", calls.can_flush) &&
         find(library, "nbd_aio_pread", calls.aio_pread) &&
         find(library, "nbd_aio_pwrite", calls.aio_pwrite) &&
         find(library, "nbd_aio_flush", calls.aio_flush) &&
         find(library, "nbd_aio_command_completed", calls.aio_command_completed) &&
         find(library, "nbd_aio_in_flight", calls.aio_in_flight);
}

}  // namespace

const LibNbd* load_libnbd(std::string& problem) {
  if (loaded) {
    return &loaded_calls;
  }
  // Kept loaded for the rest of the process: the devices' exit handler still calls it.
  void* library = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    problem = std::string("the NBD client library ") + kLibrary +
              " cannot be loaded (Debian package libnbd0)";
    return nullptr;
  }
  if (!find_all(library, loaded_calls)) {
    problem = std::string("the NBD client library ") + kLibrary + " lacks a call this build uses";
    return nullptr;
  }
  loaded = true;
  return &loaded_calls;
}

const LibNbd& libnbd() {
  return loaded_calls;
}

}  // namespace platform::nbd
