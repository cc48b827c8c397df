/*
 * Takes one snapshot of the service and what it depends on, and prints it as text or JSON.
 * RunStatusCommand checks the arguments, lets Gather fill a Report, and passes that to PrintText
 * or PrintJson, which look nothing up themselves. Gather probes both local ports, then collects
 * the HTTPS identity, provider modules, software store, origin files and logs. The crypto library
 * is set up before all of this, because certificates are read later. The exit code depends on the
 * ports and the modules alone.
 */
#include "wyd_acx_svr_v3/commands/status_command.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "wyd_acx/src/certinfo.h"
#include "wyd_acx/src/consent.h"
#include "wyd_acx/src/inventory.h"
#include "wyd_acx_svr_v3/commands/provider_command.h"
#include "wyd_acx_svr_v3/commands/tls_command.h"
#include "wyd_acx_svr_v3/handlers/util_methods.h"
#include "wyd_acx_svr_v3/http/service_ports.h"
#include "wyd_acx_svr_v3/tls/chain_text.h"
#include "wyd_acx_svr_v3/tls/crypto_library.h"
#include "wyd_acx_svr_v3/tls/tls_identity.h"
#include "xcore/list.h"
#include "xcore/unique_free.h"
#include "xopl/owners.h"
#include "xplat/datahome.h"
#include "xplat/key_secret.h"
#include "xutil/pkcs11.h"
#include "xutil/skf.h"

namespace {

// How long a port may take to accept, take the request or answer.
constexpr int kWaitSeconds = 3;
// Largest reply read from a port.
constexpr size_t kMaxReply = 16384;

// What Probe concluded about a port. kNothing means that the first connection failed; kSilent that
// a connection was accepted but neither plain HTTP nor a TLS handshake got anywhere; kOther that
// something replied, but not as this service does.
enum class Answer { kNothing, kHttp, kHttps, kOther, kSilent };

struct PortState {
  uint16_t port = 0;
  Answer answer = Answer::kNothing;
  std::string version;  // the protocol version the service gave
  std::string peer;     // HTTPS: whether the local CA vouches for the server
};

// For a module that was not searched, tokens stays empty and certificates stays 0, so a 0 means
// "none found" only when the module loads and is not a repeat.
struct ProviderState {
  ProviderModule module;
  std::vector<std::string> tokens;  // SKF device names, PKCS#11 slots
  int32_t certificates = 0;         // signing certificates, or the search's code
};

struct CertState {
  std::string subject, issuer, notAfter, alg;
};

// present comes from the file system and origins from the parser, so a present file may well have
// no origins.
struct OriginsState {
  std::string path;
  bool present = false;
  std::vector<std::string> origins;
};

struct LogFile {
  std::string name;
  uintmax_t size = 0;
};

// Filled completely by Gather before anything is printed, so both output forms and the exit code
// rest on the same findings.
struct Report {
  std::vector<PortState> ports;
  std::string identity;
  int32_t daysLeft = -1;
  std::string keys;  // how the software store's keys are protected
  std::vector<TlsStoreTrust> stores;
  std::vector<ProviderState> providers;
  std::vector<CertState> store;
  std::vector<OriginsState> origins;
  std::string logFolder;
  std::vector<LogFile> logs;
};

int Usage(bool asked = false) {
  std::fputs("usage: wyd_acx_svr_v3 status [--json]\n", asked ? stdout : stderr);
  return asked ? 0 : 2;
}

// The length is taken from the body, here 22 bytes. "Connection: close" matters to the readers
// below: they read until the peer closes, and would otherwise wait for the timeout.
std::string VersionRequest() {
  const std::string body = "method=Xii_GetVersion&";
  return "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// A TCP connection to 127.0.0.1:port whose sends and receives give up after
// kWaitSeconds; -1 when nothing accepts it.
int Connect(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // Set before connect, because on Linux the send timeout also limits how long connect may block.
  timeval limit{kWaitSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  // The caller owns the descriptor and has to close it.
  return fd;
}

// The version text of a reply to VersionRequest from this service; empty for
// any other reply.
std::string ServiceVersion(const std::string& reply) {
  // rfind with position 0 tests for a prefix without searching the rest of the text.
  if (reply.rfind("HTTP/1.1 200", 0) != 0) return "";
  size_t body = reply.find("\r\n\r\n");
  if (body == std::string::npos) return "";
  std::string_view json = std::string_view(reply).substr(body + 4);
  const std::string_view key = "{\"version\":\"";
  // The body has to begin with the version and report error 0. For `{"version":"1.2.0","err":"0"}`
  // the key is 12 characters long, the next quote is at 17, and the 5 characters between them are
  // returned. That quote is sure to be found, since the required err part contains more of them.
  // An empty version counts as no reply of the service.
  if (json.rfind(key, 0) != 0 || json.find("\"err\":\"0\"}") == std::string_view::npos) return "";
  size_t end = json.find('"', key.size());
  return std::string(json.substr(key.size(), end - key.size()));
}

// The request in plain HTTP over fd; the reply (up to kMaxReply bytes).
std::string PlainExchange(int fd) {
  std::string request = VersionRequest(), reply;
  // MSG_NOSIGNAL turns a closed connection into an error instead of a SIGPIPE that would end the
  // program. A partial send is treated as a failure.
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    return "";
  }
  char buffer[4096];
  ssize_t n = 0;
  // Ends when the peer closes, on an error or after a timeout, and keeps what has arrived by then.
  // The size is tested before each read, so the last one may carry the reply up to 4095 bytes past
  // kMaxReply. The timeout applies to each read, not to the whole reply.
  while (reply.size() < kMaxReply && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
    reply.append(buffer, static_cast<size_t>(n));
  return reply;
}

// The request over TLS on fd; the reply, and in *peer whether the local CA
// of tls/chain.txt vouches for the server's certificate for 127.0.0.1.
std::string TlsExchange(int fd, std::string* peer) {
  UniqueFree<SSL_CTX, SSL_CTX_free> context(SSL_CTX_new(TLS_client_method()));
  if (context == nullptr) return "";
  // Borrowed from the context, which frees it.
  X509_STORE* trusted = SSL_CTX_get_cert_store(context.get());
  std::vector<CertDer> chain;
  // Without a readable chain the handshake still goes ahead; the result then says that the
  // certificate could not be verified.
  if (ReadChainFile(&chain) > 0) {
    for (const CertDer& der : chain) {
      // d2i_X509 moves the pointer it is given, hence the copy.
      const unsigned char* p = der.data();
      X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
      // The store takes its own reference, so cert can be released at the end of each round.
      if (cert != nullptr) X509_STORE_add_cert(trusted, cert.get());
    }
  }
  UniqueFree<SSL, SSL_free> ssl(SSL_new(context.get()));
  if (ssl == nullptr) return "";
  // Verified after the handshake, to say why it fails rather than refuse.
  SSL_set_verify(ssl.get(), SSL_VERIFY_NONE, nullptr);
  X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), "127.0.0.1");
  // Freeing the SSL object leaves fd open; Probe closes it.
  SSL_set_fd(ssl.get(), fd);
  // *peer is still empty here, which Probe takes as the sign that no handshake was completed.
  if (SSL_connect(ssl.get()) != 1) return "";
  // Even with SSL_VERIFY_NONE the chain is checked and the result kept. *peer is filled before the
  // request is sent, so it is set even if the server then gives no usable reply.
  long verified = SSL_get_verify_result(ssl.get());
  *peer = verified == X509_V_OK
              ? "certificate issued by the local CA of " + std::string(TLS_CHAIN_FILE)
              : std::string("certificate not verified by the local CA: ") +
                    X509_verify_cert_error_string(verified);
  std::string request = VersionRequest(), reply;
  if (SSL_write(ssl.get(), request.data(), static_cast<int>(request.size())) <= 0) return "";
  char buffer[4096];
  int n = 0;
  while (reply.size() < kMaxReply && (n = SSL_read(ssl.get(), buffer, sizeof buffer)) > 0)
    reply.append(buffer, static_cast<size_t>(n));
  return reply;
}

// Asks the port in plain HTTP, then, when that gets no reply of the service,
// over TLS (a service with an HTTPS identity speaks nothing else).
PortState Probe(uint16_t port) {
  PortState state;
  state.port = port;
  int fd = Connect(port);
  // The answer keeps its default, kNothing.
  if (fd < 0) return state;
  std::string reply = PlainExchange(fd);
  ::close(fd);
  state.version = ServiceVersion(reply);
  if (!state.version.empty()) {
    state.answer = Answer::kHttp;
    return state;
  }
  // Checked before TLS is tried: whatever replies in plain HTTP without being this service needs
  // no second attempt.
  if (reply.rfind("HTTP/", 0) == 0) {  // another program's web server
    state.answer = Answer::kOther;
    return state;
  }
  // A new connection is needed, because the plain request has already been sent on the first and a
  // TLS server would have read it as a broken handshake. A port that accepts but stays mute thus
  // costs about two waits, 6 seconds.
  fd = Connect(port);
  if (fd < 0) {
    state.answer = Answer::kSilent;
    return state;
  }
  reply = TlsExchange(fd, &state.peer);
  ::close(fd);
  state.version = ServiceVersion(reply);
  // A version proves the service. Without one, peer tells the rest apart: empty means that the
  // handshake failed, filled means that some other TLS server completed it.
  state.answer = !state.version.empty() ? Answer::kHttps
                 : state.peer.empty()   ? Answer::kSilent
                                        : Answer::kOther;
  return state;
}

// The tokens and signing certificates the module shows; *certificates gets
// the count or the search's negative code.
void SearchModule(ProviderState* provider) {
  const ProviderModule& m = provider->module;
  bool skf = std::strcmp(m.kind, "SKF") == 0;
  PtrList* found = nullptr;
  // The two searches take the module path in different positions: first for SKF, second for
  // PKCS#11.
  int32_t rc = skf ? wyd_acx_getSKFSignCert(m.path.c_str(), nullptr, &found)
                   : wyd_acx_getP11SignCert(nullptr, m.path.c_str(), &found);
  PtrListOwner list(found);
  // A set, so a token with several certificates is named once. The names are sorted as text, which
  // puts "slot 10" before "slot 2".
  std::set<std::string> tokens;
  for (int32_t i = 0; i < xcore_list_count(list.get()); ++i) {
    const auto* item = static_cast<const wyd_acx_certitem*>(xcore_list_get(list.get(), i));
    // backend has no type of its own; the cast must match the search that made the list.
    if (skf) {
      tokens.insert(static_cast<const xutil_skf_cert*>(item->backend)->deviceName);
    } else {
      tokens.insert("slot " +
                    std::to_string(static_cast<const xutil_pkcs11_cert*>(item->backend)->slotId));
    }
  }
  provider->tokens.assign(tokens.begin(), tokens.end());
  // A negative code takes precedence over whatever the list holds, and PrintText relies on the
  // sign to tell the two apart.
  provider->certificates = rc < 0 ? rc : xcore_list_count(list.get());
}

// The certificates of the software store and the CSPs, as the service finds them.
std::vector<CertState> StoreCertificates() {
  PtrList* found = nullptr;
  // The return code is not used: a search that finds nothing to list shows up as an empty store.
  wyd_acx_getCSPSignCert(nullptr, nullptr, &found);
  PtrListOwner list(found);
  std::vector<CertState> certs;
  for (int32_t i = 0; i < xcore_list_count(list.get()); ++i) {
    auto info = std::make_unique<wyd_acx_certinfo>();
    // An item that cannot be decoded is left out of the report, so the count printed covers the
    // decoded ones.
    if (wyd_acx_certinfo_fromItem(
            static_cast<const wyd_acx_certitem*>(xcore_list_get(list.get(), i)), info.get()) != 0)
      continue;
    // The strings are copied into the CertState before the record behind them is released.
    certs.push_back({info->subjectDn, info->issuerDn, info->notAfter, info->alg});
    wyd_acx_certinfo_release(info.get());
  }
  return certs;
}

void ReadLogs(Report* report) {
  std::string home = xplat_dataHomePath();
  // Leaves logFolder and logs empty.
  if (home.empty()) return;
  report->logFolder = home + "/" + SVR_LOG_FOLDER;
  std::error_code ec;
  // With the error code, a folder that does not exist gives an empty loop instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator(report->logFolder, ec)) {
    if (!entry.is_regular_file(ec)) continue;
    report->logs.push_back({entry.path().filename().string(), entry.file_size(ec)});
  }
}

Report Gather() {
  InitCryptoLibrary();  // the SM2 curve, for the certificates of SM2 keys
  Report report;
  // The built-in ports serve as defaults, which the environment may replace.
  uint16_t port = SVR_PORT, fallbackPort = SVR_FALLBACK_PORT;
  std::string ignored;  // a malformed WYD_ACX_PORTS: the default ports are asked
  ServicePortsFromEnvironment(&port, &fallbackPort, &ignored);
  report.ports = {Probe(port), Probe(fallbackPort)};
  report.identity = TlsIdentityStatus();
  report.keys = xplat_keyProtection_current();
  report.daysLeft = TlsIdentityDaysLeft();
  report.stores = TlsStoresTrust();
  for (ProviderModule& m : RegisteredProviders()) {
    // The module is moved out of the list, so m must not be used after this line.
    ProviderState p{std::move(m), {}, 0};
    // A module that does not load cannot be searched, and a repeated one would have its
    // certificates counted twice.
    if (p.module.loads && !p.module.repeated) SearchModule(&p);
    report.providers.push_back(std::move(p));
  }
  report.store = StoreCertificates();
  for (const std::string& path : wyd_acx_originFiles()) {
    struct stat st {};
    std::vector<std::string> origins;
    // Lines that are not origins are dropped here; `origins list` is the command that shows them.
    if (auto lines = wyd_acx_allowedOriginLines(path)) {
      for (const WydOriginLine& line : *lines)
        if (!line.origin.empty()) origins.push_back(line.origin);
    }
    report.origins.push_back({path, ::stat(path.c_str(), &st) == 0, std::move(origins)});
  }
  ReadLogs(&report);
  return report;
}

// One port is enough, so a service that had to move to its fallback port still counts as
// answering.
bool ServiceAnswers(const Report& r) {
  for (const PortState& p : r.ports)
    if (p.answer == Answer::kHttp || p.answer == Answer::kHttps) return true;
  return false;
}

// True when no provider is registered. What the certificate search returned plays no part.
bool ModulesLoad(const Report& r) {
  for (const ProviderState& p : r.providers)
    if (!p.module.loads) return false;
  return true;
}

// Wording for people; AnswerName gives the short words for JSON. A new Answer value needs a case
// in both, or it prints as empty text.
const char* AnswerText(Answer a) {
  switch (a) {
    case Answer::kNothing:
      return "nothing listens";
    case Answer::kHttp:
      return "the service answers over HTTP";
    case Answer::kHttps:
      return "the service answers over HTTPS";
    case Answer::kOther:
      return "another program answers";
    case Answer::kSilent:
      return "accepts, but gives no reply (busy with a dialog, or another program)";
  }
  return "";
}

const char* AnswerName(Answer a) {
  switch (a) {
    case Answer::kNothing:
      return "none";
    case Answer::kHttp:
      return "http";
    case Answer::kHttps:
      return "https";
    case Answer::kOther:
      return "other";
    case Answer::kSilent:
      return "silent";
  }
  return "";
}

// Adds a plain "s" for every number but 1, so 0 gives "0 certificates"; it suits only words with a
// regular plural.
std::string Plural(size_t n, const char* one) {
  return std::to_string(n) + " " + one + (n == 1 ? "" : "s");
}

// "YYYY-MM-DD hh:mm:ss UTC" for the record's "YYYYMMDDhhmmss"; other text as it is.
std::string DateText(const std::string& utc) {
  // Only the length is checked. "20300102030405" becomes "2030-01-02 03:04:05 UTC".
  if (utc.size() != 14) return utc;
  return utc.substr(0, 4) + "-" + utc.substr(4, 2) + "-" + utc.substr(6, 2) + " " +
         utc.substr(8, 2) + ":" + utc.substr(10, 2) + ":" + utc.substr(12, 2) + " UTC";
}

void PrintText(const Report& r) {
  std::printf("wyd_acx_svr_v3 %s\n", WYD_ACX_PROGRAM_VERSION);
  std::printf("service:\n");
  for (const PortState& p : r.ports) {
    std::printf("  127.0.0.1:%u: %s", static_cast<unsigned>(p.port), AnswerText(p.answer));
    if (!p.version.empty()) std::printf(" (protocol %s)", p.version.c_str());
    if (p.answer == Answer::kHttps) std::printf("; %s", p.peer.c_str());
    std::printf("\n");
  }
  std::printf("HTTPS identity:\n");
  std::string identity = r.identity;
  // Indents each line of the identity text. For "a\nb" the rounds cover 0 to 1 and 2 to 3, then
  // start is 4 and the loop ends. A final newline adds no blank line, and an empty text prints
  // nothing.
  for (size_t start = 0, end; start < identity.size(); start = end + 1) {
    end = identity.find('\n', start);
    if (end == std::string::npos) end = identity.size();
    std::printf("  %s\n", identity.substr(start, end - start).c_str());
  }
  for (const TlsStoreTrust& t : r.stores) std::printf("  %s: %s\n", t.store, t.meaning.c_str());
  std::printf("providers:\n");
  if (r.providers.empty()) std::printf("  (none registered)\n");
  for (const ProviderState& p : r.providers) {
    const ProviderModule& m = p.module;
    std::printf("  %s %s: %s (%s)", m.kind, m.name.c_str(), m.path.empty() ? "-" : m.path.c_str(),
                m.state.c_str());
    // The same condition as in Gather: for other modules the 0 in certificates is no search result
    // and must not be printed as one.
    if (m.loads && !m.repeated) {
      if (p.certificates < 0) {
        std::printf(", no certificate (code %d)", p.certificates);
      } else {
        std::printf(", %s", Plural(static_cast<size_t>(p.certificates), "certificate").c_str());
      }
      std::string tokens;
      for (const std::string& t : p.tokens) tokens += (tokens.empty() ? "" : ", ") + t;
      if (!tokens.empty()) std::printf(" on %s", tokens.c_str());
    }
    std::printf("\n");
  }
  std::printf("software store: %s\n", Plural(r.store.size(), "certificate").c_str());
  for (const CertState& c : r.store) {
    std::printf("  %s (%s), issued by %s, valid until %s\n", c.subject.c_str(), c.alg.c_str(),
                c.issuer.c_str(), DateText(c.notAfter).c_str());
  }
  std::printf("software keys: %s\n", r.keys.c_str());
  std::printf("allowed origins:\n");
  for (const OriginsState& o : r.origins) {
    // Keeps a missing file apart from one that is there but has no usable origin, which prints "0
    // origins".
    if (!o.present) {
      std::printf("  %s: no file\n", o.path.c_str());
      continue;
    }
    std::printf("  %s: %s\n", o.path.c_str(), Plural(o.origins.size(), "origin").c_str());
    for (const std::string& origin : o.origins) std::printf("    %s\n", origin.c_str());
  }
  if (r.logs.empty()) {
    std::printf("log: none in %s (a page switches it on with Xii_SetLog)\n", r.logFolder.c_str());
  } else {
    std::printf("log: %s in %s\n", Plural(r.logs.size(), "file").c_str(), r.logFolder.c_str());
    for (const LogFile& f : r.logs) std::printf("  %s: %ju bytes\n", f.name.c_str(), f.size);
  }
}

// text as a JSON string.
std::string Json(std::string_view text) {
  std::string out = "\"";
  // unsigned matters: as signed values, the bytes of non-ASCII UTF-8 text would be negative, fall
  // below 0x20 and be escaped as control characters. They are copied unchanged instead.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// item must return finished JSON, since nothing is quoted or escaped here. Two items give "[a,b]",
// an empty vector "[]".
template <typename T, typename F>
std::string JsonArray(const std::vector<T>& items, F item) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i == 0 ? "" : ",") + item(items[i]);
  return out + "]";
}

// Builds the whole object before writing it. Text values go through Json, which quotes and escapes
// them; numbers and true or false are added bare.
void PrintJson(const Report& r) {
  std::string out = "{\"version\":" + Json(WYD_ACX_PROGRAM_VERSION);
  out += ",\"answers\":" + std::string(ServiceAnswers(r) ? "true" : "false");
  out += ",\"ports\":" + JsonArray(r.ports, [](const PortState& p) {
           return "{\"port\":" + std::to_string(p.port) +
                  ",\"answer\":" + Json(AnswerName(p.answer)) + ",\"protocol\":" + Json(p.version) +
                  ",\"peer\":" + Json(p.peer) + "}";
         });
  out += ",\"softwareKeys\":" + Json(r.keys);
  out += ",\"identity\":{\"daysLeft\":" + std::to_string(r.daysLeft) +
         ",\"text\":" + Json(r.identity) + ",\"stores\":" +
         JsonArray(r.stores,
                   [](const TlsStoreTrust& t) {
                     return "{\"store\":" + Json(t.store) + ",\"code\":" + std::to_string(t.code) +
                            ",\"meaning\":" + Json(t.meaning) + "}";
                   }) +
         "}";
  out += ",\"providers\":" + JsonArray(r.providers, [](const ProviderState& p) {
           const ProviderModule& m = p.module;
           // certificates is passed on as stored, so a reader has to expect a negative search code
           // as well as a count, and 0 for a module that was not searched.
           return "{\"kind\":" + Json(m.kind) + ",\"name\":" + Json(m.name) +
                  ",\"path\":" + Json(m.path) + ",\"state\":" + Json(m.state) +
                  ",\"loads\":" + (m.loads ? "true" : "false") +
                  ",\"certificates\":" + std::to_string(p.certificates) + ",\"tokens\":" +
                  JsonArray(p.tokens, [](const std::string& t) { return Json(t); }) + "}";
         });
  // notAfter keeps the record's own form here; DateText is applied in the text output only.
  out += ",\"store\":" + JsonArray(r.store, [](const CertState& c) {
           return "{\"subject\":" + Json(c.subject) + ",\"issuer\":" + Json(c.issuer) +
                  ",\"notAfter\":" + Json(c.notAfter) + ",\"alg\":" + Json(c.alg) + "}";
         });
  out += ",\"allowedOrigins\":" + JsonArray(r.origins, [](const OriginsState& o) {
           return "{\"file\":" + Json(o.path) + ",\"present\":" + (o.present ? "true" : "false") +
                  ",\"origins\":" +
                  JsonArray(o.origins, [](const std::string& s) { return Json(s); }) + "}";
         });
  out +=
      ",\"log\":{\"folder\":" + Json(r.logFolder) + ",\"files\":" +
      JsonArray(r.logs,
                [](const LogFile& f) {
                  return "{\"name\":" + Json(f.name) + ",\"size\":" + std::to_string(f.size) + "}";
                }) +
      "}}\n";
  std::fputs(out.c_str(), stdout);
}

}  // namespace

int RunStatusCommand(int argc, char** argv) {
  bool json = argc == 1 && std::strcmp(argv[0], "--json") == 0;
  if (argc == 1 && std::strcmp(argv[0], "--help") == 0) return Usage(true);
  // Bad arguments end the command before any port is probed or module loaded.
  if (argc > 1 || (argc == 1 && !json)) return Usage();
  Report report = Gather();
  if (json) {
    PrintJson(report);
  } else {
    PrintText(report);
  }
  // 0 needs both an answering port and modules that all load. The report is printed in either
  // case, so exit code 1 still comes with the details.
  return ServiceAnswers(report) && ModulesLoad(report) ? 0 : 1;
}
