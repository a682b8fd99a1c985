// libnbd, loaded the first time a drive needs it. Linked directly, libnbd would bring its
// TLS, XML and Unicode libraries into every run, doubling the memory of a run that has no NBD
// drive at all; loaded on demand, only runs on a served disk pay for them.
#pragma once

#include <libnbd.h>

#include <string>

namespace platform::nbd {

// The libnbd calls this layer makes, under their names without the "nbd_" prefix.
struct LibNbd {
  decltype(&::nbd_create) create;
  decltype(&::nbd_close) close;
  decltype(&::nbd_get_error) get_error;
  decltype(&::nbd_supports_tls) supports_tls;
  decltype(&::nbd_aio_connect_uri) aio_connect_uri;
  decltype(&::nbd_connect_systemd_socket_activation) connect_systemd_socket_activation;
  decltype(&::nbd_aio_is_connecting) aio_is_connecting;
  decltype(&::nbd_aio_is_ready) aio_is_ready;
  decltype(&::nbd_aio_is_closed) aio_is_closed;
  decltype(&::nbd_aio_is_dead) aio_is_dead;
  decltype(&::nbd_poll) poll;
  decltype(&::nbd_shutdown) shutdown;
  decltype(&::nbd_get_size) get_size;
  decltype(&::nbd_is_read_only) is_read_only;
  decltype(&::nbd_can_flush) can_flush;
  decltype(&::nbd_aio_pread) aio_pread;
  decltype(&::nbd_aio_pwrite) aio_pwrite;
  decltype(&::nbd_aio_flush) aio_flush;
  decltype(&::nbd_aio_command_completed) aio_command_completed;
  decltype(&::nbd_aio_in_flight) aio_in_flight;
};

// The library's calls, loaded once; nullptr when it cannot be loaded, with `problem` saying
// why in words for a set-up line.
const LibNbd* load_libnbd(std::string& problem);
// The calls of a library load_libnbd() has loaded.
const LibNbd& libnbd();

}  // namespace platform::nbd
