// The built service program (`wyd_acx_svr_v3 --headless`) in a child process,
// and requests to it over real loopback sockets.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace wydtest {

// True when 127.0.0.1:port can be bound now.
bool PortFree(uint16_t port);

// A port of 127.0.0.1 free now, from the kernel's ephemeral range.
uint16_t FreePort();

// "WYD_ACX_PORTS=A,B" with two ports of 127.0.0.1 that are free now, for the
// env of ServiceProgram: the program then runs beside any other service and
// test. Another process may still take one before the program binds it; the
// program then falls back to the other, and Port() says which it took.
std::string FreePortsVariable();

// POSTs body with an Origin header over the connected socket fd, which it
// closes; the reply's body, "" when the peer closes without a reply or
// nothing comes for seconds.
std::string PostOver(int fd, const std::string& body, const std::string& origin, int seconds);
// The same with headers (whole "Name: value\r\n" lines) in place of the
// Origin header.
std::string PostWithHeaders(int fd, const std::string& body, const std::string& headers,
                            int seconds);

class ServiceProgram {
 public:
  // Starts `program --headless` followed by args, with WYD_ACX_HOME=home and
  // the extra "NAME=value" variables of env (without WYD_ACX_PORTS among them
  // it serves on the default ports); its stderr goes to stderrPath, its stdout
  // is kept for Port().
  ServiceProgram(const std::string& program, const std::string& home,
                 const std::vector<std::string>& env, const std::string& stderrPath,
                 const std::vector<std::string>& args = {});
  // SIGTERM and wait; SIGKILL when it has not ended after 10 s.
  ~ServiceProgram();
  ServiceProgram(const ServiceProgram&) = delete;
  ServiceProgram& operator=(const ServiceProgram&) = delete;

  bool Running();
  // Sends signal to the program while it runs.
  void Signal(int signal);
  // Waits until the program ends; its wait status (waitpid), or -1 when it
  // never started.
  int Wait();
  // What the program wrote to stdout so far.
  std::string Stdout() const;
  // The port the program listens on, from its "listens on 127.0.0.1:PORT"
  // line, waiting for the line up to 30 s; 0 when it ends or never says.
  uint16_t Port();
  // POSTs body to 127.0.0.1:port with an Origin header and returns the reply's
  // body; "" when the connection fails or closes without a reply (30 s at most).
  std::string Post(uint16_t port, const std::string& body,
                   const std::string& origin = "http://localhost");
  // Post to Port().
  std::string Post(const std::string& body, const std::string& origin = "http://localhost");
  // Post to Port() with headers (whole "Name: value\r\n" lines) in place of
  // the Origin header.
  std::string PostWithHeaders(const std::string& body, const std::string& headers);

 private:
  // A socket connected to 127.0.0.1:port, tried while the program runs; -1
  // when none connects.
  int Connect(uint16_t port);

  pid_t pid_ = -1;
  int status_ = -1;  // the wait status once it ended
  int stdout_ = -1;  // the program's stdout, an anonymous file
  uint16_t port_ = 0;
};

// The answers file of the program's --ui-script option, made empty at path:
// dialogs read their answers from it as they open, and write what they show
// to path.seen.
class UiScript {
 public:
  explicit UiScript(std::string path);
  const std::string& path() const { return path_; }
  // Appends answer lines ("yes\n", "pin 1234\n", ...).
  void Answer(const std::string& lines);
  // The dialogs shown so far, one line each.
  std::vector<std::string> Seen() const;
  // Forgets the dialogs shown so far.
  void ClearSeen();

 private:
  std::string path_;
};

// The value of the string field name of a flat JSON reply body, or "<none>".
std::string ReplyField(const std::string& body, const std::string& name);
// Every field of a flat JSON reply body; "err" is "<no reply>" when the body
// has none (no reply came).
std::map<std::string, std::string> ReplyFields(const std::string& body);

}  // namespace wydtest
