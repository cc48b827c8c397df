// Requests through framing, the form parser, the dispatcher and the reply
// writer, as the service loop runs them. Nothing may crash, leak or read past
// the request; framing a request that arrives in two reads must agree with
// framing it whole.
//
// Half of the inputs are raw request bytes. The other half name a method and
// fill its fields, each missing, empty, fuzzed text, Base64 of fuzzed bytes,
// or a valid value (possibly with a fuzzed byte changed): certificates,
// signatures and SignedData of a key in the software store, files of several
// kinds, digest names and indexes. The data home is a temporary folder whose
// store holds that key, with the origin of these requests allowed, so the
// headless UI asks nothing and the signing and file paths run to their end.
#include <fuzzer/FuzzedDataProvider.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "wyd_acx/src/dispatch_state.h"
#include "wyd_acx/src/log.h"
#include "wyd_acx/src/ui.h"
#include "wyd_acx_svr_v3/commands/cert_command.h"
#include "wyd_acx_svr_v3/handlers/create_response.h"
#include "wyd_acx_svr_v3/http/chunked_body.h"
#include "wyd_acx_svr_v3/http/http_reply.h"
#include "wyd_acx_svr_v3/http/param_list.h"
#include "wyd_acx_svr_v3/http/reply_text.h"
#include "wyd_acx_svr_v3/http/request_reader.h"
#include "xcore/unique_free.h"
#include "xnet/bytechain.h"
#include "xopl/owners.h"

namespace {

constexpr char kOrigin[] = "https://fuzz.example";

// What a field holds, for its valid values.
enum class Kind { kAlg, kData, kCert, kSign, kP7, kPath, kSn, kProv, kDetached, kRdn, kOid, kSize };

struct Field {
  const char* name;
  Kind kind;
};

// Every method of the dispatcher with the request fields it reads.
struct Method {
  const char* name;
  std::vector<Field> fields;
};

const Field kAlgType{"algType", Kind::kAlg};
const Field kOriData{"oriData", Kind::kData};
const Field kFilePath{"filePath", Kind::kPath};
const Field kIsDetached{"isDetached", Kind::kDetached};
const Field kSn{"SN", Kind::kSn};
const Field kProvName{"provName", Kind::kProv};
const Field kCertData{"certData", Kind::kCert};
const Field kP7Data{"p7Data", Kind::kP7};
const Field kOidName{"oidName", Kind::kOid};
const Field kOidVal{"oidval", Kind::kData};

const std::vector<Method>& Methods() {
  static const std::vector<Method> methods = {
      {"Xii_Init", {}},
      {"Xii_InitEx", {kAlgType}},
      {"Xii_Clean", {}},
      {"Xii_SelectCertByDn", {kOidName, kOidVal, kAlgType}},
      {"Xii_SelectCertBySn", {kSn, kAlgType}},
      {"Xii_SelectCertByRdn", {kOidName, kOidVal, kAlgType}},
      {"Xii_SelectCertByCspProvider", {kProvName}},
      {"Xii_SetAlgType", {kAlgType}},
      {"Xii_SetSignHash", {kAlgType}},
      {"Xii_CreatHash", {kFilePath}},
      {"Xii_CreatHashEx", {kFilePath, kAlgType}},
      {"Xii_CreateHashData", {kOriData}},
      {"Xii_CreateHashDataEx", {kOriData, kAlgType}},
      {"Xii_Sign", {kOriData, kAlgType}},
      {"Xii_P7_Sign", {kOriData, kAlgType, kIsDetached}},
      {"Xii_Verify", {kCertData, kOriData, {"signData", Kind::kSign}}},
      {"Xii_P7_Verify", {kIsDetached, kOriData, kP7Data}},
      {"Xii_FileSign", {kFilePath}},
      {"Xii_FileHashSign", {kFilePath}},
      {"Xii_FileHashSignEx", {kFilePath, kAlgType}},
      {"Xii_P7_FileSign", {kFilePath, kIsDetached}},
      {"Xii_P7_FileHashSign", {kFilePath}},
      {"Xii_P7_FileHashSignEx", {kFilePath, kAlgType}},
      {"Xii_Sign_Hash", {kOriData, kAlgType, kSn, kProvName}},
      {"Xii_P7_Sign_Hash", {kOriData, kAlgType, kSn, kProvName}},
      {"Xii_GetCertSubject", {kCertData}},
      {"Xii_GetSerialNumber", {kCertData}},
      {"Xii_GetCertSubjectInfo", {kCertData, {"rdnName", Kind::kRdn}}},
      {"Xii_P7_GetCert", {kP7Data}},
      {"Xii_P7_GetOriData", {kP7Data}},
      {"Xii_P7_GetB64OriData", {kP7Data}},
      {"Xii_GetLastError", {}},
      {"Xii_GetCspLastError", {}},
      {"Xii_SetLog", {kFilePath, {"fileSize", Kind::kSize}}},
      {"Xii_UnSetLog", {}},
      {"Xii_ListCSP", {}},
      {"Xii_GetServerValidDate", {}},
      {"Xii_GetUUID", {}},
      {"Xii_GetVersion", {}},
      {"Xii_GetFilePath", {}},
      {"Xii_GetTimeNotAfter", {}},
      {"Xii_GetTimeNotBefore", {}},
  };
  return methods;
}

std::string UrlSafe(const std::string& bytes) {
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  text.resize(static_cast<size_t>(n));
  for (char& c : text) c = c == '+' ? '-' : c == '/' ? '_' : c == '=' ? '~' : c;
  return text;
}

template <typename T, typename I2d>
std::string Der(T* object, I2d i2d) {
  unsigned char* der = nullptr;
  int n = i2d(object, &der);
  OpensslBytesPtr owner(der);
  return std::string(reinterpret_cast<char*>(der), static_cast<size_t>(n > 0 ? n : 0));
}

[[noreturn]] void Fail(const char* what) {
  fprintf(stderr, "request_fuzz: %s\n", what);
  std::abort();
}

// Valid values of each kind, as the page would send them (encoded already),
// and as bytes to be changed and then encoded.
struct Valid {
  std::vector<std::string> values[12];
  std::vector<std::string> bytes[12];
  void Add(Kind kind, const std::string& raw, bool encoded) {
    values[static_cast<int>(kind)].push_back(encoded ? UrlSafe(raw) : raw);
    bytes[static_cast<int>(kind)].push_back(raw);
  }
};

std::string g_root;

void RemoveRoot() {
  std::error_code ignored;
  std::filesystem::remove_all(g_root, ignored);
}

// The data home with one RSA key and certificate in the software store, the
// origin allowed, and the files and objects the valid values name.
Valid MakeWorld() {
  char root[] = "/tmp/request_fuzz.XXXXXX";
  if (mkdtemp(root) == nullptr) Fail("no temporary folder");
  g_root = root;
  std::atexit(RemoveRoot);
  const std::string home = g_root + "/home", files = g_root + "/files";
  std::filesystem::create_directories(home);
  std::filesystem::create_directories(g_root + "/sysconf");
  std::filesystem::create_directories(files);
  setenv("WYD_ACX_HOME", home.c_str(), 1);
  setenv("WYD_ACX_SYSCONF_DIR", (g_root + "/sysconf").c_str(), 1);

  PkeyPtr key(EVP_RSA_gen(2048));
  X509Ptr cert(X509_new());
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 0x1234A1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -86400);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 365 * 86400L);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "C", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>("CN"),
                             -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>("Fuzz Org"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>("Fuzz Signer"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  X509_set_pubkey(cert.get(), key.get());
  X509ExtensionPtr usage(
      X509V3_EXT_conf_nid(nullptr, nullptr, NID_key_usage, "critical,digitalSignature"));
  X509_add_ext(cert.get(), usage.get(), -1);
  X509_sign(cert.get(), key.get(), EVP_sha256());

  Pkcs12Ptr p12(PKCS12_create("fuzz", "fuzz", key.get(), cert.get(), nullptr, 0, 0, 0, 0, 0));
  const std::string p12Path = g_root + "/key.p12", passPath = g_root + "/key.pass";
  BioPtr p12Out(BIO_new_file(p12Path.c_str(), "wb"));
  i2d_PKCS12_bio(p12Out.get(), p12.get());
  p12Out.reset();
  BioPtr passOut(BIO_new_file(passPath.c_str(), "wb"));
  BIO_puts(passOut.get(), "fuzz\n");
  passOut.reset();
  std::string words[] = {"import", p12Path, "--password-file", passPath};
  char* argv[] = {words[0].data(), words[1].data(), words[2].data(), words[3].data()};
  if (RunCertCommand(4, argv) != 0) Fail("cert import failed");
  BioPtr allowed(BIO_new_file((home + "/allowed-origins").c_str(), "wb"));
  BIO_puts(allowed.get(), (std::string(kOrigin) + "\n").c_str());
  allowed.reset();

  Valid v;
  const std::string data = "fuzz data \xe4\xb8\xad";
  v.Add(Kind::kData, data, true);
  v.Add(Kind::kData, std::string("zero\0byte", 9), true);
  for (const char* alg : {"ALL", "all", "SHA256", "sha1", "MD5", "SM3", "SHA384", "SHA512", "RSA",
                          "SM2", "0", "1", "5", "6", "-1", " 3", "3x", "99999999999999999999"})
    v.Add(Kind::kAlg, alg, false);
  // A digest of data as Base64, the oriData of the hash-signing methods.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  EVP_Digest(data.data(), data.size(), digest, &digestLength, EVP_sha256(), nullptr);
  std::string b64(64, '\0');
  b64.resize(static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()),
                                                 digest, static_cast<int>(digestLength))));
  v.Add(Kind::kData, b64, true);

  const std::string certDer = Der(cert.get(), i2d_X509);
  v.Add(Kind::kCert, certDer, true);
  for (const EVP_MD* md : {EVP_sha1(), EVP_sha256()}) {
    MdCtxPtr ctx(EVP_MD_CTX_new());
    EVP_DigestSignInit(ctx.get(), nullptr, md, nullptr, key.get());
    size_t n = 512;
    std::string sig(n, '\0');
    EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &n,
                   reinterpret_cast<const unsigned char*>(data.data()), data.size());
    sig.resize(n);
    v.Add(Kind::kSign, sig, true);
  }
  for (int flags : {PKCS7_BINARY, PKCS7_BINARY | PKCS7_DETACHED, PKCS7_BINARY | PKCS7_NOATTR}) {
    BioPtr in(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
    Pkcs7Ptr p7(PKCS7_sign(cert.get(), key.get(), nullptr, in.get(), flags));
    v.Add(Kind::kP7, Der(p7.get(), i2d_PKCS7), true);
  }

  // Files: plain, empty, unreadable, a folder, a FIFO, a device, a dangling
  // link, one in the data home; log names for SetLog.
  const std::string plain = files + "/\xe6\x96\x87\xe4\xbb\xb6 plain.bin";
  BioPtr out(BIO_new_file(plain.c_str(), "wb"));
  BIO_write(out.get(), "file\0content", 12);
  out.reset();
  out.reset(BIO_new_file((files + "/empty").c_str(), "wb"));
  out.reset();
  out.reset(BIO_new_file((files + "/locked").c_str(), "wb"));
  out.reset();
  chmod((files + "/locked").c_str(), 0);
  mkfifo((files + "/fifo").c_str(), 0600);
  symlink((files + "/gone").c_str(), (files + "/dangling").c_str());
  for (const std::string& path :
       {plain, files + "/empty", files + "/locked", files, files + "/fifo", files + "/dangling",
        std::string("/dev/zero"), home + "/allowed-origins", std::string("fuzz.log"),
        std::string(".."), std::string("C:\\a\\..\\b"), std::string("../../x")})
    v.Add(Kind::kPath, path, true);

  // Serial numbers, provider names, the PKCS#7 modes, RDN and DN names, sizes.
  for (const char* sn : {"1234A1", "001234a1", "ABC", "zz", ""}) v.Add(Kind::kSn, sn, false);
  for (const char* prov : {"Microsoft Enhanced RSA and AES Cryptographic Provider", "none"})
    v.Add(Kind::kProv, prov, true);
  for (const char* mode : {"0", "1", "2", "-1", "x"}) v.Add(Kind::kDetached, mode, false);
  for (const char* rdn : {"CN", "O", "C", "OU", "E"}) v.Add(Kind::kRdn, rdn, false);
  for (const char* oid : {"CN", "cn", "O", "2.5.4.3", ""}) v.Add(Kind::kOid, oid, false);
  for (const char* size : {"1", "0", "4194305", "99999999999999999999", "-5"})
    v.Add(Kind::kSize, size, false);
  return v;
}

const Valid& World() {
  static const Valid valid = MakeWorld();
  return valid;
}

// Runs the parsed request as the service does for one connection, then
// forgets the page's state so that each input stands alone.
void Dispatch(ByteChain* request) {
  ParamList* fields = paramlist_new();
  if (ParseFormBody(request, fields) == 0) {
    ByteChain* body = bytechain_new();
    ByteChain* head = bytechain_new();
    bytechain_appendText(body, "{");
    CreateResponse(body, fields);
    AppendReplyField(std::to_string(GetDispatchState()->lastError).c_str(), body, "err");
    bytechain_closeBrace(body, bytechain_length(body) - 1);
    std::string reply;
    if (BuildReply(body, false, head, &reply) != 0) std::abort();
    bytechain_free(head);
    bytechain_free(body);
  }
  paramlist_free(fields);
  DispatchState* s = GetDispatchState();
  DispatchState_reset(s);
  s->signHashAlg = DISPATCH_DEFAULT_SIGN_HASH_ALG;
  s->lastError = 0;
  wyd_acx_unsetLog();
}

void RawRequest(const uint8_t* data, size_t size) {
  auto n = static_cast<int32_t>(size);
  ByteChain* request = bytechain_new();
  // The request arrives in two reads; the framing follows it as the read loop does.
  RequestFraming framing;
  int32_t half = n / 2;
  bytechain_append(request, data, half);
  RequestFraming::State state = half > 0 ? framing.Advance(request, half) : RequestFraming::kMore;
  bytechain_append(request, data + half, n - half);
  if (state == RequestFraming::kMore && n > half) state = framing.Advance(request, n);
  RequestFraming whole;
  if (n > 0 && whole.Advance(request, n) != state) std::abort();
  RequestSender sender = SenderOf(request);
  wyd_acx_setRequestOrigin(sender.origin, sender.referer);
  DechunkBody(request);
  Dispatch(request);
  bytechain_free(request);
}

std::string FieldValue(FuzzedDataProvider& in, Kind kind) {
  const Valid& valid = World();
  const std::vector<std::string>& values = valid.values[static_cast<int>(kind)];
  const std::vector<std::string>& bytes = valid.bytes[static_cast<int>(kind)];
  switch (in.ConsumeIntegralInRange(0, 5)) {
    case 0:
      return in.ConsumeRandomLengthString(64);
    case 1:
      return UrlSafe(in.ConsumeRandomLengthString(256));
    case 2: {  // a valid value with one byte changed, or cut short
      std::string raw = bytes[in.ConsumeIntegralInRange<size_t>(0, bytes.size() - 1)];
      if (!raw.empty()) {
        size_t at = in.ConsumeIntegralInRange<size_t>(0, raw.size() - 1);
        if (in.ConsumeBool())
          raw[at] = static_cast<char>(in.ConsumeIntegral<uint8_t>());
        else
          raw.resize(at);
      }
      return values == bytes ? raw : UrlSafe(raw);
    }
    default:
      return values[in.ConsumeIntegralInRange<size_t>(0, values.size() - 1)];
  }
}

void MethodRequest(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const Method& method = Methods()[in.ConsumeIntegralInRange<size_t>(0, Methods().size() - 1)];
  std::string body = "method=" + std::string(method.name) + "&";
  for (const Field& field : method.fields) {
    int presence = in.ConsumeIntegralInRange(0, 7);
    if (presence == 0) continue;  // missing
    body += std::string(field.name) + "=" + (presence == 1 ? "" : FieldValue(in, field.kind)) + "&";
  }
  wyd_acx_setRequestOrigin(kOrigin);
  ByteChain* request = bytechain_new();
  bytechain_appendText(request, "POST / HTTP/1.1\r\n\r\n");
  bytechain_append(request, reinterpret_cast<const uint8_t*>(body.data()),
                   static_cast<int32_t>(body.size()));
  Dispatch(request);
  bytechain_free(request);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  World();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1 << 20)) return 0;
  if (data[0] & 1)
    RawRequest(data + 1, size - 1);
  else
    MethodRequest(data + 1, size - 1);
  return 0;
}
