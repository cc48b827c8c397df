#include "wyd_acx_svr_v3/service_loop.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "wyd_acx/src/dispatch_state.h"
#include "wyd_acx/src/log.h"
#include "wyd_acx/src/ui.h"
#include "wyd_acx_svr_v3/handlers/create_response.h"
#include "wyd_acx_svr_v3/http/chunked_body.h"
#include "wyd_acx_svr_v3/http/http_reply.h"
#include "wyd_acx_svr_v3/http/param_list.h"
#include "wyd_acx_svr_v3/http/reply_text.h"
#include "wyd_acx_svr_v3/http/request_reader.h"
#include "wyd_acx_svr_v3/tls/crypto_library.h"
#include "xcore/lasterror.h"
#include "xnet/request_buffer.h"
#include "xnet/sock.h"
#include "xplat/watched_stat.h"

namespace {

std::atomic<int32_t> g_stop{0};

// Idle this long, the service gives back memory kept for large requests.
constexpr int kIdleTrimMs = 1000;

// The loop waits for a connection and for this pipe; a stop request writes a byte.
struct WakePipe {
  int fds[2] = {-1, -1};
  WakePipe() {
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) fds[0] = fds[1] = -1;
  }
  void Drain() const {
    char buffer[64];
    while (::read(fds[0], buffer, sizeof buffer) > 0) {
    }
  }
};

WakePipe& Wake() {
  static WakePipe pipe;
  return pipe;
}

// The working set of the service thread, reused for every connection.
struct WorkingSet {
  ByteChain* request = bytechain_new();
  ByteChain* body = bytechain_new();
  ByteChain* head = bytechain_new();
  ParamList* fields = paramlist_new();
  ~WorkingSet() {
    bytechain_free(request);
    bytechain_free(body);
    bytechain_free(head);
    paramlist_free(fields);
  }
};

class ListeningSocket {
 public:
  ~ListeningSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }
  uint16_t port() const { return port_; }

  // Null, or the start failure text.
  const char* Open(const ServiceOptions& options) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return "socket fail,Unable to start service";
    // A restart binds again while the previous run's connections linger in
    // TIME_WAIT; two live listeners still cannot share the port.
    int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (!Bind(options.port) && !Bind(options.fallbackPort))
      return "bind fail,Unable to start service";
    if (::listen(fd_, 5) != 0) return "listen fail,Unable to start service";
    return nullptr;
  }

 private:
  bool Bind(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The port bound, which port 0 leaves to the system to choose.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
      port_ = ntohs(address.sin_port);
      return true;
    }
    xcore_setLastError(errno);
    return false;
  }

  int fd_ = -1;
  uint16_t port_ = 0;
};

// Blocks until a connection waits or a stop is requested; false on a stop.
// Memory kept for a burst of large requests goes back to the system once the
// service has been idle for a while.
bool WaitForConnection(int listenFd, WorkingSet& w) {
  pollfd p[2] = {{listenFd, POLLIN, 0}, {Wake().fds[0], POLLIN, 0}};
  int timeoutMs = kIdleTrimMs;
  while (g_stop.load() == 0) {
    int n = ::poll(p, 2, timeoutMs);
    if (n == 0) {
      paramlist_trim(w.fields);
      malloc_trim(0);
      timeoutMs = -1;
      continue;
    }
    if (n > 0 && (p[0].revents & POLLIN) != 0) return true;
    if (n > 0) Wake().Drain();  // a wake-up without a stop request is stale
    if (n < 0 && errno != EINTR) return false;
  }
  return false;
}

// After a failed accept (say, out of descriptors) the listening socket stays
// readable: pause briefly rather than spin, still waking for a stop.
void PauseAfterFailedAccept() {
  pollfd p{Wake().fds[0], POLLIN, 0};
  ::poll(&p, 1, 100);
}

// Logs the request as "recvData:...": its header block without Cookie lines
// and at most the first kLoggedBodyBytes of its body, a longer one followed
// by "... (N bytes)", so a page cannot fill the disk through the log nor put
// the user's cookies there. With the log off nothing is copied.
constexpr int32_t kLoggedBodyBytes = 4096;
void LogRequest(const ByteChain* request) {
  if (!wyd_acx_logOn()) return;
  RequestHead head;
  if (!head.Parse(request)) return;
  int32_t length = bytechain_length(request);
  int32_t copied = std::min(length, head.bodyStart() + kLoggedBodyBytes);
  std::string bytes(static_cast<size_t>(copied), '\0');
  if (copied > 0) bytechain_copyOut(request, bytes.data(), copied);
  std::string text;
  std::string_view rest(bytes.data(), static_cast<size_t>(head.bodyStart()));
  for (size_t end; (end = rest.find("\r\n")) != std::string_view::npos;
       rest.remove_prefix(end + 2)) {
    std::string_view line = rest.substr(0, end + 2);
    if (line.size() < 7 || strncasecmp(line.data(), "cookie:", 7) != 0) text.append(line);
  }
  text.append(bytes, static_cast<size_t>(head.bodyStart()));
  if (length > copied) text += "... (" + std::to_string(length - head.bodyStart()) + " bytes)";
  wyd_acx_logInfo("recvData:%s", text.c_str());
  // The request may carry what a page signs: wiped like the request itself.
  OPENSSL_cleanse(bytes.data(), bytes.size());
  OPENSSL_cleanse(text.data(), text.size());
}

// One accepted connection as the loop sees it: the transport's handle and
// what the loop learned of the request in progress.
struct Connection {
  ServiceConnection transport;
  RequestSender sender;  // of the request, once read
};

// Builds the reply body of a parsed request: "{", the method's fields, "err".
void AnswerRequest(WorkingSet& w) {
  // One look at the data home's files for the whole request: a signature
  // finds the registry, the store and the key, each several times.
  WatchedStatBatch batch;
  bytechain_appendText(w.body, "{");
  int32_t result = CreateResponse(w.body, w.fields);
  char err[16] = "0";
  if (result < 0) std::snprintf(err, sizeof err, "%d", GetDispatchState()->lastError);
  AppendReplyField(err, w.body, "err");
}

// Serves one connection; false when none could be accepted.
bool ServeConnection(ServiceTransport* transport, int listenFd, const RequestLimits& limits,
                     WorkingSet& w) {
  Connection c;
  bool opened = transport->Open(listenFd, &c.transport) == 0;
  if (opened && transport->MakeReady(&c.transport) == 0) {
    RequestRead read = ReadRequest(transport, &c.transport, w.request, limits);
    if (read != RequestRead::kDropped) c.sender = SenderOf(w.request);
    bool answer = false;
    if (read == RequestRead::kPreflight) {
      // No method runs: the body is {"err":"0"}.
      bytechain_appendText(w.body, "{");
      AppendReplyField("0", w.body, "err");
      answer = true;
    } else if (read == RequestRead::kComplete) {
      DechunkBody(w.request);
      if (ParseFormBody(w.request, w.fields) == 0) {
        // Every dialog the method opens names the page that asked; the
        // method works on that page's selection, digest and results.
        wyd_acx_setRequestOrigin(c.sender.origin, c.sender.referer);
        DispatchState_useOrigin(c.sender.origin);
        AnswerRequest(w);
        wyd_acx_setRequestOrigin("");
        answer = true;
      }
    }
    if (answer) {
      bytechain_closeBrace(w.body, bytechain_length(w.body) - 1);
      std::string reply;
      if (BuildReply(w.body, read == RequestRead::kPreflight, w.head, &reply) == 0) {
        transport->BeforeReply(&c.transport);
        transport->Write(&c.transport, reply.data(), static_cast<int32_t>(reply.size()));
      }
      OPENSSL_cleanse(reply.data(), reply.size());
    }
    transport->Shutdown(&c.transport);
    // Logged once the client has its whole reply: a large request takes a
    // while to copy for the log.
    if (answer) LogRequest(w.request);
  }
  bytechain_reset(w.request);
  bytechain_reset(w.body);
  bytechain_reset(w.head);
  paramlist_clear(w.fields);
  transport->Close(&c.transport);
  DispatchState_freeHeapTexts(GetDispatchState());
  DispatchState_useOrigin("");
  return opened;
}

// A start failure is shown to the user (the headless UI writes it to stderr
// and the log) and ends the service.
int32_t FailedStart(const char* message) {
  wyd_acx_ui()->ShowMessage("ERROR", message, WydUiIcon::kWarning);
  return 1;
}

}  // namespace

int32_t ServiceRun(ServiceTransport* transport, const ServiceOptions& options) {
  WorkingSet w;
  InitCryptoLibrary();
  int32_t result = 0;
  if (const char* failure = transport->Prepare()) {
    result = FailedStart(failure);
  } else if (xnet_startup() != 0) {
    result = FailedStart("WSAStartup fail,Unable to start service");
  } else {
    ListeningSocket listener;
    if (const char* failure = listener.Open(options)) {
      result = FailedStart(failure);
    } else {
      transport->BeforeServing();
      if (options.listening) options.listening(listener.port());
      while (g_stop.load() == 0 && WaitForConnection(listener.fd(), w))
        if (!ServeConnection(transport, listener.fd(), options.limits, w)) PauseAfterFailedAccept();
    }
  }
  transport->Finish();
  // The flag belongs to this run; a later run in the same process starts afresh.
  Wake().Drain();
  g_stop.store(0);
  return result;
}

int32_t ServiceLoop(ServiceTransport* transport, std::function<void(uint16_t port)> listening) {
  // Freed heap memory stays for the next request (WaitForConnection gives it
  // back when idle): faulting in the pages of a large request again can cost
  // more than reading it.
  mallopt(M_TRIM_THRESHOLD, SVR_MAX_REQUEST * 2);
  // Blocks up to the largest threshold glibc takes (32 MiB) come from that
  // kept heap rather than from mmap, whose fresh pages fault in on every
  // request (the decoded field of a large post, the records of a selection).
  mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  ServiceOptions options;
  options.listening = std::move(listening);
  std::string error;
  return ServicePortsFromEnvironment(&options.port, &options.fallbackPort, &error) == 0
             ? ServiceRun(transport, options)
             : FailedStart(error.c_str());
}

void ServiceRequestStop() {
  g_stop.store(1);
  char byte = 1;
  [[maybe_unused]] ssize_t n = ::write(Wake().fds[1], &byte, 1);
}
