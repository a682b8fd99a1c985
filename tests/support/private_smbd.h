// A Samba server of the test's own: smbd in the foreground with a private smb.conf in a scratch
// folder, on 127.0.0.1 and a free port, `store dos attributes = yes`, one guest share "share"
// over a given folder, served as the user the test runs as. It is stopped by its process id
// when the object goes, whatever the test's path. smbclient talks to it.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace test_support {

class PrivateSmbd {
 public:
  // `scratch` holds its configuration, state and log; `share` is the folder it serves.
  PrivateSmbd(const std::string& scratch, const std::string& share);
  ~PrivateSmbd();
  PrivateSmbd(const PrivateSmbd&) = delete;
  PrivateSmbd& operator=(const PrivateSmbd&) = delete;

  // Empty when it serves; else why it does not (a missing tool, a server that would not start).
  const std::string& not_serving_because() const { return problem_; }

  // Runs smbclient's `commands` (separated by ";") on the share; its output.
  std::string client(const std::string& commands) const;

  // From smbclient's allinfo of `path` (backslashes): the attribute bits, and the creation
  // time as printed; nullopt when allinfo does not say.
  std::optional<unsigned> attributes(const std::string& path) const;
  std::optional<std::string> creation_time(const std::string& path) const;

 private:
  bool start(const std::string& smbd);
  void stop();

  std::string scratch_;
  std::string configuration_;
  int port_ = 0;
  pid_t pid_ = -1;
  std::string problem_;
};

}  // namespace test_support
