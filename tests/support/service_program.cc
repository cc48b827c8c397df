#include "tests/support/service_program.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

#include "tests/support/temp_dir.h"

extern char** environ;

namespace wydtest {
namespace {

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A socket bound to 127.0.0.1:port with SO_REUSEADDR (connections of an
// earlier run may linger in TIME_WAIT), or -1.
int Bind(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a = Loopback(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  ::close(fd);
  return -1;
}

uint16_t BoundPort(int fd) {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  return ntohs(a.sin_port);
}

}  // namespace

bool PortFree(uint16_t port) {
  int fd = Bind(port);
  if (fd >= 0) ::close(fd);
  return fd >= 0;
}

uint16_t FreePort() {
  int fd = Bind(0);
  uint16_t port = BoundPort(fd);
  ::close(fd);
  return port;
}

std::string FreePortsVariable() {
  // Both held at once, so the two differ.
  int a = Bind(0), b = Bind(0);
  std::string variable =
      "WYD_ACX_PORTS=" + std::to_string(BoundPort(a)) + "," + std::to_string(BoundPort(b));
  ::close(a);
  ::close(b);
  return variable;
}

ServiceProgram::ServiceProgram(const std::string& program, const std::string& home,
                               const std::vector<std::string>& env, const std::string& stderrPath,
                               const std::vector<std::string>& args) {
  std::vector<std::string> vars = {"WYD_ACX_HOME=" + home};
  vars.insert(vars.end(), env.begin(), env.end());
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) {
    bool replaced = false;
    for (const std::string& v : vars) replaced |= std::strncmp(*e, v.c_str(), v.find('=') + 1) == 0;
    if (!replaced) envp.push_back(*e);
  }
  for (std::string& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::vector<std::string> words = {program, "--headless"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  stdout_ = ::memfd_create("service-stdout", MFD_CLOEXEC);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, stdout_, 1);
  posix_spawn_file_actions_addopen(&actions, 2, stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
    pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

ServiceProgram::~ServiceProgram() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    bool ended = false;
    for (int i = 0; i < 1000 && !ended; ++i) {
      ended = ::waitpid(pid_, nullptr, WNOHANG) == pid_;
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!ended) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  if (stdout_ >= 0) ::close(stdout_);
}

bool ServiceProgram::Running() {
  if (pid_ > 0 && ::waitpid(pid_, &status_, WNOHANG) == pid_) pid_ = -1;
  return pid_ > 0;
}

void ServiceProgram::Signal(int signal) {
  if (Running()) ::kill(pid_, signal);
}

int ServiceProgram::Wait() {
  if (pid_ > 0 && ::waitpid(pid_, &status_, 0) == pid_) pid_ = -1;
  return status_;
}

std::string ServiceProgram::Stdout() const {
  std::string text;
  char buffer[4096];
  for (ssize_t n;
       (n = ::pread(stdout_, buffer, sizeof buffer, static_cast<off_t>(text.size()))) > 0;)
    text.append(buffer, static_cast<size_t>(n));
  return text;
}

uint16_t ServiceProgram::Port() {
  static constexpr char kLine[] = "listens on 127.0.0.1:";
  for (int attempt = 0; port_ == 0 && attempt < 3000; ++attempt) {
    bool running = Running();  // before reading: what it wrote before ending counts
    std::string text = Stdout();
    size_t at = text.find(kLine);
    if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
      long port = std::strtol(text.c_str() + at + sizeof kLine - 1, nullptr, 10);
      if (port > 0 && port < 65536) port_ = static_cast<uint16_t>(port);
      break;
    }
    if (!running) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return port_;
}

std::string PostOver(int fd, const std::string& body, const std::string& origin, int seconds) {
  return PostWithHeaders(fd, body, "Origin: " + origin + "\r\n", seconds);
}

std::string PostWithHeaders(int fd, const std::string& body, const std::string& headers,
                            int seconds) {
  timeval timeout{seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  std::string request = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers +
                        "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  for (size_t at = 0; at < request.size();) {
    ssize_t n = ::send(fd, request.data() + at, request.size() - at, MSG_NOSIGNAL);
    if (n <= 0) break;
    at += static_cast<size_t>(n);
  }
  std::string reply;
  char buffer[65536];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
    reply.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  size_t at = reply.find("\r\n\r\n");
  return at == std::string::npos ? "" : reply.substr(at + 4);
}

int ServiceProgram::Connect(uint16_t port) {
  int fd = -1;
  for (int attempt = 0; attempt < 1000 && Running(); ++attempt) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = Loopback(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) break;
    ::close(fd);
    fd = -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return fd;
}

std::string ServiceProgram::Post(uint16_t port, const std::string& body,
                                 const std::string& origin) {
  int fd = Connect(port);
  if (fd < 0) return "";
  return PostOver(fd, body, origin, 30);  // a hanging service fails the test instead of holding it
}

std::string ServiceProgram::PostWithHeaders(const std::string& body, const std::string& headers) {
  uint16_t port = Port();
  int fd = port == 0 ? -1 : Connect(port);
  return fd < 0 ? "" : wydtest::PostWithHeaders(fd, body, headers, 30);
}

std::string ServiceProgram::Post(const std::string& body, const std::string& origin) {
  uint16_t port = Port();
  return port == 0 ? "" : Post(port, body, origin);
}

UiScript::UiScript(std::string path) : path_(std::move(path)) {
  WriteFile(path_, "");
}

void UiScript::Answer(const std::string& lines) {
  WriteFile(path_, ReadFile(path_) + lines);
}

std::vector<std::string> UiScript::Seen() const {
  std::vector<std::string> lines;
  std::string seen = path_ + ".seen";
  std::istringstream in(std::filesystem::exists(seen) ? ReadFile(seen) : "");
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void UiScript::ClearSeen() {
  WriteFile(path_ + ".seen", "");
}

std::string ReplyField(const std::string& body, const std::string& name) {
  std::string key = "\"" + name + "\":\"";
  size_t at = body.find(key);
  if (at == std::string::npos) return "<none>";
  at += key.size();
  return body.substr(at, body.find('"', at) - at);
}

std::map<std::string, std::string> ReplyFields(const std::string& body) {
  std::map<std::string, std::string> fields;
  size_t at = 0;
  while ((at = body.find('"', at)) != std::string::npos) {
    size_t nameEnd = body.find('"', at + 1);
    if (nameEnd == std::string::npos) break;
    size_t valueStart = body.find('"', nameEnd + 1);
    if (valueStart == std::string::npos) break;
    size_t valueEnd = body.find('"', valueStart + 1);
    if (valueEnd == std::string::npos) break;
    fields[body.substr(at + 1, nameEnd - at - 1)] =
        body.substr(valueStart + 1, valueEnd - valueStart - 1);
    at = valueEnd + 1;
  }
  if (fields.count("err") == 0) fields["err"] = "<no reply>";
  return fields;
}

}  // namespace wydtest
