#include "tests/support/private_smbd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/support/image_tools.h"

namespace test_support {

namespace {

using image_tests::shell_quoted;

std::optional<std::string> program_on_path(const std::string& name) {
  for (const char* folder : {"/usr/sbin", "/usr/bin", "/sbin", "/bin", "/usr/local/sbin"}) {
    const std::string path = std::string(folder) + "/" + name;
    if (::access(path.c_str(), X_OK) == 0) {
      return path;
    }
  }
  return std::nullopt;
}

// A port on 127.0.0.1 that nothing listens on now.
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

bool accepts_connections(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

std::string user_name() {
  const passwd* entry = ::getpwuid(::getuid());
  return entry != nullptr ? entry->pw_name : "nobody";
}

std::string tail_of(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  return all.size() > 600 ? all.substr(all.size() - 600) : all;
}

// The value after "name:" on the line of allinfo's output that starts with it.
std::optional<std::string> allinfo_field(const std::string& output, const std::string& name) {
  std::istringstream lines(output);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.starts_with(name + ":")) {
      const std::size_t start = line.find_first_not_of(' ', name.size() + 1);
      return start == std::string::npos ? std::string() : line.substr(start);
    }
  }
  return std::nullopt;
}

std::string configuration_text(int port, const std::string& scratch, const std::string& share) {
  using Settings = std::vector<std::pair<std::string, std::string>>;
  const Settings global = {
      {"server role", "standalone server"},
      {"interfaces", "127.0.0.1"},
      {"bind interfaces only", "yes"},
      {"smb ports", std::to_string(port)},
      {"disable netbios", "yes"},
      {"map to guest", "Bad User"},
      {"guest account", user_name()},
      {"lock directory", scratch + "/lock"},
      {"state directory", scratch + "/state"},
      {"cache directory", scratch + "/cache"},
      {"pid directory", scratch + "/pid"},
      {"ncalrpc dir", scratch + "/ncalrpc"},
      {"private dir", scratch + "/private"},
      {"binddns dir", scratch + "/private"},
      {"log file", scratch + "/log"},
      {"load printers", "no"},
      {"printcap name", "/dev/null"},
      {"disable spoolss", "yes"},
      {"kernel oplocks", "no"},
      {"server services", "smb"},
      {"store dos attributes", "yes"},
  };
  const Settings served = {
      {"path", share}, {"guest ok", "yes"}, {"guest only", "yes"}, {"read only", "no"}};
  std::string text;
  for (const auto& [section, settings] :
       {std::pair{"global", global}, std::pair{"share", served}}) {
    text += std::string("[") + section + "]\n";
    for (const auto& [name, value] : settings) {
      text += "  " + name + " = " + value + "\n";
    }
  }
  return text;
}

}  // namespace

PrivateSmbd::PrivateSmbd(const std::string& scratch, const std::string& share)
    : scratch_(scratch), configuration_(scratch + "/smb.conf") {
  const std::optional<std::string> smbd = program_on_path("smbd");
  if (!smbd || !program_on_path("smbclient")) {
    problem_ = "needs smbd and smbclient (Debian: samba, smbclient)";
    return;
  }
  for (const char* folder : {"lock", "state", "cache", "private", "pid", "ncalrpc"}) {
    ::mkdir((scratch_ + "/" + folder).c_str(), 0700);
  }
  // A port found free may be taken before smbd binds it: another try with another port.
  for (int attempt = 0; attempt < 3 && pid_ < 0; ++attempt) {
    port_ = free_port();
    std::ofstream(configuration_) << configuration_text(port_, scratch_, share);
    start(*smbd);
  }
}

PrivateSmbd::~PrivateSmbd() {
  stop();
}

// Ready once it takes connections; a server that ends first gave up (its log says why).
bool PrivateSmbd::start(const std::string& smbd) {
  const std::string log = scratch_ + "/smbd.out";
  pid_ = ::fork();
  if (pid_ == 0) {
    ::setpgid(0, 0);  // its workers go with it
    std::FILE* out = std::freopen(log.c_str(), "w", stdout);
    static_cast<void>(out);
    ::dup2(1, 2);
    ::execl(smbd.c_str(), smbd.c_str(), "--foreground", "--no-process-group", "--debug-stdout",
            "-d1", "-s", configuration_.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      problem_ = "smbd did not start: " + tail_of(log);
      return false;
    }
    if (accepts_connections(port_)) {
      problem_.clear();
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  stop();
  problem_ = "smbd took no connection within 10 seconds: " + tail_of(log);
  return false;
}

void PrivateSmbd::stop() {
  if (pid_ <= 0) {
    return;
  }
  ::kill(-pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int status = 0;
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(-pid_, SIGKILL);  // a worker that outlived it
  pid_ = -1;
}

std::string PrivateSmbd::client(const std::string& commands) const {
  return image_tests::run("smbclient -N -s " + shell_quoted(configuration_) + " -p " +
                          std::to_string(port_) + " //127.0.0.1/share -c " +
                          shell_quoted(commands));
}

std::optional<unsigned> PrivateSmbd::attributes(const std::string& path) const {
  // "attributes: RH (3)": the hex number in parentheses.
  const std::optional<std::string> field = allinfo_field(client("allinfo " + path), "attributes");
  if (!field) {
    return std::nullopt;
  }
  const std::size_t open = field->rfind('(');
  if (open == std::string::npos) {
    return std::nullopt;
  }
  return static_cast<unsigned>(std::stoul(field->substr(open + 1), nullptr, 16));
}

std::optional<std::string> PrivateSmbd::creation_time(const std::string& path) const {
  return allinfo_field(client("allinfo " + path), "create_time");
}

}  // namespace test_support
