// The built service program (`wyd_acx_svr_v3 --headless`) in a child process,
// and requests to it over real loopback sockets.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace wydtest {

// True when 127.0.0.1:port can be bound now.
bool PortFree(uint16_t port);

class ServiceProgram {
 public:
  // Starts program with WYD_ACX_HOME=home and the extra "NAME=value"
  // variables; its stderr goes to stderrPath.
  ServiceProgram(const std::string& program, const std::string& home,
                 const std::vector<std::string>& env, const std::string& stderrPath);
  // SIGTERM and wait; SIGKILL when it has not ended after 10 s.
  ~ServiceProgram();
  ServiceProgram(const ServiceProgram&) = delete;
  ServiceProgram& operator=(const ServiceProgram&) = delete;

  bool Running();
  // POSTs body to 127.0.0.1:port with an Origin header and returns the reply's
  // body; "" when the connection fails or closes without a reply (30 s at most).
  std::string Post(uint16_t port, const std::string& body,
                   const std::string& origin = "http://localhost");

 private:
  pid_t pid_ = -1;
};

// The value of the string field name of a flat JSON reply body, or "<none>".
std::string ReplyField(const std::string& body, const std::string& name);

}  // namespace wydtest
