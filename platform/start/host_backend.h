// The host backend this build was made for, under the names program start uses: the host file
// system, the process's signal host, the trace's output, the console, the process's environment
// and the image file device. Linux and Windows each give them from their own folder.
#pragma once

#include <string>

#if defined(_WIN32)
#include "platform/windows/image_file_device.h"
#include "platform/windows/process_environment.h"
#include "platform/windows/standard_console.h"
#include "platform/windows/windows_host_fs.h"
#include "platform/windows/windows_signal_host.h"
#include "platform/windows/windows_trace_output.h"
#else
#include "platform/linux/image_file_device.h"
#include "platform/linux/posix_host_fs.h"
#include "platform/linux/posix_signal_host.h"
#include "platform/linux/posix_trace_output.h"
#include "platform/linux/process_environment.h"
#include "platform/linux/standard_console.h"
#endif

namespace platform {

#if defined(_WIN32)
using ProcessHostFs = WindowsHostFs;
using ProcessTraceOutput = trace::WindowsTraceOutput;
inline interruption::SignalHost& process_signal_host() {
  return interruption::windows_signal_host();
}
#else
using ProcessHostFs = PosixHostFs;
using ProcessTraceOutput = trace::PosixTraceOutput;
inline interruption::SignalHost& process_signal_host() {
  return interruption::posix_signal_host();
}
// A value of DOS_DRIVE_X that needs no working directory in front of it.
inline bool is_absolute_host_path(const std::string& path) {
  return !path.empty() && path.front() == '/';
}
#endif

}  // namespace platform
