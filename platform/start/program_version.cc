#include "platform/start/program_version.h"

namespace platform {

std::string_view project_version() {
  return PROJECT_VERSION;
}

std::string version_text(std::string_view program) {
  return std::string(program) + " " + std::string(project_version()) + "\r\n";
}

}  // namespace platform
