// The selection, digest and signature methods through the built program over
// real sockets, one program start per group: signatures on the software
// store, the software SKF token and SoftHSM2 checked by OpenSSL, digests
// against `openssl dgst`, the dialogs answered through --ui-script, and bad
// input that must fail with its code, never hang, and leave the service
// serving.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/engine_fixture.h"
#include "tests/support/run_command.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xutil_fixtures.h"
#include "xopl/owners.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using wydtest::KeyKind;
using wydtest::ReadFile;
using wydtest::ShellQuote;
using wydtest::TestCert;
using wydtest::WriteFile;

constexpr uint16_t kPort = 8019;
constexpr char kOrigin[] = "https://e2e.example";
constexpr char kSkfPin[] = "123456";
constexpr char kHsmPin[] = "654321";

std::string UrlSafe(const std::string& bytes) {
  std::string text = wydtest::Base64(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  for (char& c : text) c = c == '+' ? '-' : c == '/' ? '_' : c == '=' ? '~' : c;
  return text;
}

std::string FromUrlSafe(std::string text) {
  for (char& c : text) c = c == '-' ? '+' : c == '_' ? '/' : c == '~' ? '=' : c;
  BioChainPtr b64(BIO_new(BIO_f_base64()));
  BIO_set_flags(b64.get(), BIO_FLAGS_BASE64_NO_NL);
  BIO_push(b64.get(), BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  std::string out(text.size(), '\0');
  int n = BIO_read(b64.get(), out.data(), static_cast<int>(out.size()));
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

std::vector<uint8_t> Bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

std::string Digest(const EVP_MD* md, const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out, &n, md, nullptr);
  return std::string(reinterpret_cast<char*>(out), n);
}

std::string SerialHex(const TestCert& cert) {
  BIGNUM* bn = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert.x509.get()), nullptr);
  std::vector<uint8_t> bytes(static_cast<size_t>(BN_num_bytes(bn)));
  BN_bn2bin(bn, bytes.data());
  BN_free(bn);
  return wydtest::Hex(bytes);
}

// The fields of a flat JSON reply; "<no reply>" under "err" when none came.
std::map<std::string, std::string> Fields(const std::string& body) {
  std::map<std::string, std::string> fields;
  size_t at = 0;
  while ((at = body.find('"', at)) != std::string::npos) {
    size_t nameEnd = body.find('"', at + 1);
    size_t valueStart = body.find('"', nameEnd + 1);
    size_t valueEnd = body.find('"', valueStart + 1);
    if (valueEnd == std::string::npos) break;
    fields[body.substr(at + 1, nameEnd - at - 1)] =
        body.substr(valueStart + 1, valueEnd - valueStart - 1);
    at = valueEnd + 1;
  }
  if (fields.count("err") == 0) fields["err"] = "<no reply>";
  return fields;
}

// The program, started headless on port 8019 with the data home of the
// environment; with a script, its dialogs are answered from it.
class Program {
 public:
  Program(const wydtest::TempDir& dir, bool scripted) : script_(dir.File("ui-script")) {
    WriteFile(script_, "");
    std::string err = dir.File("stderr");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> args = {SVR_PROGRAM, "--headless"};
    if (scripted) args.insert(args.end(), {"--ui-script", script_});
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    started_ = posix_spawn(&pid_, SVR_PROGRAM, &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Program() {
    if (!started_) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 500 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i)
      std::this_thread::sleep_for(10ms);
    if (::waitpid(pid_, &status, WNOHANG) == 0) {  // stuck: the test has failed already
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
  }

  // Posts body (the Origin header set) and returns the reply's fields.
  std::map<std::string, std::string> Post(const std::string& body) {
    int fd = -1;
    for (int attempt = 0; attempt < 500 && started_; ++attempt) {
      fd = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(kPort);
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) break;
      ::close(fd);
      fd = -1;
      std::this_thread::sleep_for(10ms);
    }
    if (fd < 0) return {{"err", "<no connection>"}};
    timeval limit{30, 0};  // a hanging service fails the test instead of holding it
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string request = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: " + std::string(kOrigin) +
                          "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string reply;
    char buffer[8192];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
      reply.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    size_t at = reply.find("\r\n\r\n");
    return Fields(at == std::string::npos ? "" : reply.substr(at + 4));
  }
  std::string Err(const std::string& body) { return Post(body)["err"]; }

  // Appends answer lines to the script.
  void Answer(const std::string& lines) { WriteFile(script_, ReadFile(script_) + lines); }
  // The dialogs shown so far, one line each.
  std::vector<std::string> Seen() const {
    std::vector<std::string> lines;
    std::istringstream in(std::filesystem::exists(script_ + ".seen") ? ReadFile(script_ + ".seen")
                                                                     : "");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  std::string script_;
  pid_t pid_ = -1;
  bool started_ = false;
};

enum class Backend { kStore, kSkf, kHsm };

class MethodsE2eTest : public testing::Test {
 protected:
  void SetUp() override {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(kPort);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    if (!free) GTEST_SKIP() << "port 8019 is in use: the program's tests need it";
    content_ = std::string("zero \0 bytes, \xe4\xb8\xad\xe6\x96\x87\n", 22);
    file_ = dir_.File("\xe7\xad\xbe\xe5\x90\x8d \xe6\x96\x87\xe4\xbb\xb6.bin");  // 签名 文件.bin
    WriteFile(file_, content_);
  }

  // Checks the reply of a signing method: signData verifies for cert.
  enum Check { kRaw, kAttached, kDetached };
  void ExpectSignature(const std::map<std::string, std::string>& reply, Check check,
                       const TestCert& cert, const std::string& signedBytes,
                       const std::string& what) {
    ASSERT_EQ(reply.at("err"), "0") << what;
    ASSERT_EQ(reply.count("signData"), 1u) << what;
    std::string signature = FromUrlSafe(reply.at("signData"));
    EXPECT_EQ(FromUrlSafe(reply.at("signCert")), std::string(cert.der.begin(), cert.der.end()));
    if (check == kRaw) {
      EXPECT_TRUE(wydtest::RsaVerifyData(cert.key.get(), EVP_sha256(), Bytes(signedBytes),
                                         Bytes(signature)))
          << what;
      return;
    }
    WriteFile(dir_.File("sig.der"), signature);
    WriteFile(dir_.File("content"), signedBytes);
    std::string command = "openssl cms -verify -binary -noverify -inform DER -in " +
                          ShellQuote(dir_.File("sig.der")) + " -out " +
                          ShellQuote(dir_.File("out"));
    if (check == kDetached) command += " -content " + ShellQuote(dir_.File("content"));
    wydtest::CommandRun run = wydtest::RunCommand(command);
    EXPECT_EQ(run.status, 0) << what << "\n" << run.output;
    EXPECT_EQ(ReadFile(dir_.File("out")), signedBytes) << what;
    if (check == kDetached) {  // nothing embedded
      run = wydtest::RunCommand("openssl cms -verify -binary -noverify -inform DER -in " +
                                ShellQuote(dir_.File("sig.der")) + " -out /dev/null");
      EXPECT_NE(run.status, 0) << what;
    }
  }

  // Every signing method once, with cert the only certificate of backend;
  // the user agrees to what is asked. signHashAlg is SHA-256.
  void SignWithEveryMethod(Program& program, Backend backend, const TestCert& cert) {
    ASSERT_EQ(program.Err("method=Xii_SetSignHash&algType=SHA256&"), "0");
    const std::string path = UrlSafe(file_);
    const std::string fileDigest = Digest(EVP_sha256(), content_);
    const std::string hashB64 = wydtest::Base64(Bytes(fileDigest));
    struct Case {
      std::string body;
      Check check;
      std::string signedBytes;
    } cases[] = {
        {"method=Xii_Sign&oriData=" + UrlSafe("abc") + "&algType=ALL&", kRaw, "abc"},
        {"method=Xii_P7_Sign&oriData=" + UrlSafe("abc") + "&algType=ALL&isDetached=1&", kDetached,
         "abc"},
        {"method=Xii_P7_Sign&oriData=" + UrlSafe("abc") + "&algType=all&isDetached=0&", kAttached,
         "abc"},
        {"method=Xii_FileSign&filePath=" + path + "&", kRaw, content_},
        {"method=Xii_P7_FileSign&filePath=" + path + "&isDetached=1&", kDetached, content_},
        {"method=Xii_P7_FileSign&filePath=" + path + "&isDetached=0&", kAttached, content_},
        {"method=Xii_FileHashSign&filePath=" + path + "&", kRaw, fileDigest},
        {"method=Xii_FileHashSignEx&filePath=" + path + "&algType=sha256&", kRaw, fileDigest},
        {"method=Xii_P7_FileHashSign&filePath=" + path + "&", kAttached, fileDigest},
        {"method=Xii_P7_FileHashSignEx&filePath=" + path + "&algType=SHA256&", kAttached,
         fileDigest},
        {"method=Xii_Sign_Hash&oriData=" + UrlSafe(hashB64) + "&algType=1&SN=" + SerialHex(cert) +
             "&",
         kRaw, content_},
        {"method=Xii_P7_Sign_Hash&oriData=" + UrlSafe(hashB64) + "&algType=1&", kDetached,
         content_},
    };
    bool signAsked = false, readAsked = false;
    for (const Case& c : cases) {
      // Dialogs in the order they open: reading the file, then the key.
      std::string answers;
      if (c.body.find("filePath=") != std::string::npos && !readAsked) {
        answers += "yes\n";
        readAsked = true;
      }
      if (backend == Backend::kStore && !signAsked) {
        answers += "yes\n";
        signAsked = true;
      }
      if (backend == Backend::kSkf) answers += "pin " + std::string(kSkfPin) + "\n";
      if (backend == Backend::kHsm) answers += "pin " + std::string(kHsmPin) + "\n";
      program.Answer(answers);
      ExpectSignature(program.Post(c.body), c.check, cert, c.signedBytes,
                      c.body.substr(0, c.body.find('&')));
    }
    // Each consent was asked once; a PIN for every token signature.
    size_t pins = 0, confirms = 0;
    for (const std::string& line : program.Seen()) {
      if (line.starts_with("pin\t")) ++pins;
      if (line.starts_with("confirm\t")) ++confirms;
      EXPECT_EQ(line.find(kSkfPin), std::string::npos);
      EXPECT_EQ(line.find(kHsmPin), std::string::npos);
    }
    EXPECT_EQ(pins, backend == Backend::kStore ? 0u : std::size(cases));
    EXPECT_EQ(confirms, backend == Backend::kStore ? 2u : 1u);
  }

  wydtest::EngineHome home_{SKF_SOFT_LIB, SKF_SOFT_TOOL};
  wydtest::TempDir dir_;
  std::string content_, file_;
};

TEST_F(MethodsE2eTest, SoftwareStoreSignaturesDigestsAndBadInput) {
  TestCert cert = wydtest::SigningCert(KeyKind::kRsa2048, "Store Signer");
  home_.AddStoreCert(cert, "store");
  Program program(dir_, true);
  SignWithEveryMethod(program, Backend::kStore, cert);

  // Digests of data and of the file, against OpenSSL.
  const char* names[] = {"SHA1", "SHA256", "MD5", "SHA384", "SHA512", "SM3"};
  for (int index = 0; index < 6; ++index) {
    std::string dgst = names[index];
    for (char& c : dgst) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const EVP_MD* md = EVP_get_digestbyname(dgst.c_str());
    auto reply = program.Post("method=Xii_CreateHashDataEx&oriData=" + UrlSafe("abc") +
                              "&algType=" + std::to_string(index) + "&");
    EXPECT_EQ(reply["err"], "0") << dgst;
    EXPECT_EQ(FromUrlSafe(reply["hashData"]), Digest(md, "abc")) << dgst;
    reply = program.Post("method=Xii_CreatHashEx&filePath=" + UrlSafe(file_) +
                         "&algType=" + names[index] + "&");
    EXPECT_EQ(reply["err"], "0") << dgst;
    wydtest::CommandRun run =
        wydtest::RunCommand("openssl dgst -" + dgst + " -binary " + ShellQuote(file_));
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(FromUrlSafe(reply["hashData"]), run.output) << dgst;
  }
  ASSERT_EQ(program.Err("method=Xii_SetSignHash&algType=sm3&"), "0");
  auto reply = program.Post("method=Xii_CreatHash&filePath=" + UrlSafe(file_) + "&");
  EXPECT_EQ(FromUrlSafe(reply["hashData"]), Digest(EVP_sm3(), content_));
  reply = program.Post("method=Xii_CreateHashData&oriData=" + UrlSafe("abc") + "&");
  EXPECT_EQ(FromUrlSafe(reply["hashData"]), Digest(EVP_sm3(), "abc"));

  // Bad input: each its code, no dialog, and the next request is served.
  const std::string fifo = dir_.File("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_symlink(dir_.File("gone"), dir_.File("dangling"));
  WriteFile(home_.home() + "/secret", "key");
  std::filesystem::create_symlink(home_.home() + "/secret", dir_.File("to-secret"));
  const size_t seen = program.Seen().size();
  struct Case {
    std::string body;
    std::string err;
  } cases[] = {
      {"method=Xii_Sign&oriData=YWJj&", "-1001"},
      {"method=Xii_Sign&oriData=&algType=ALL&", "-1001"},
      {"method=Xii_Sign&oriData=YWJ*&algType=ALL&", "-1011"},
      {"method=Xii_P7_Sign&oriData=YWJj&algType=ALL&", "-1001"},
      {"method=Xii_FileSign&filePath=&", "-1001"},
      {"method=Xii_FileSign&filePath=L3RtcC9&", "-1011"},
      {"method=Xii_SelectCertByRdn&oidName=&oidval=YWJj&algType=ALL&", "-1001"},
      {"method=Xii_SelectCertByDn&oidName=cn&oidval=YWJj&algType=ALL&", "-1055"},
      {"method=Xii_SelectCertByCspProvider&provName=YWJ&", "-1011"},
      {"method=Xii_SetAlgType&algType=99999999999999999999&", "-2035"},
      {"method=Xii_SetAlgType&algType=-1&", "-2035"},
      {"method=Xii_SetAlgType&algType= 3&", "0"},
      {"method=Xii_SetAlgType&algType=3x&", "0"},
      {"method=Xii_CreateHashDataEx&oriData=YWJj&algType=99999999999999999999&", "-2035"},
      {"method=Xii_CreateHashDataEx&oriData=YWJj&algType=-1&", "-2035"},
      {"method=Xii_Sign_Hash&oriData=YWJj&algType=6&", "-2035"},
      {"method=Xii_CreatHash&filePath=" + UrlSafe(dir_.path()) + "&", "-1013"},
      {"method=Xii_FileSign&filePath=" + UrlSafe(fifo) + "&", "-1013"},
      {"method=Xii_P7_FileSign&filePath=" + UrlSafe("/dev/zero") + "&isDetached=1&", "-1013"},
      {"method=Xii_FileHashSign&filePath=" + UrlSafe(dir_.File("dangling")) + "&", "-1013"},
      {"method=Xii_CreatHashEx&filePath=" + UrlSafe(home_.home() + "/secret") + "&algType=MD5&",
       "-1013"},
      {"method=Xii_CreatHash&filePath=" + UrlSafe(dir_.File("to-secret")) + "&", "-1013"},
      {"method=Xii_FileSign&filePath=gA~~&", "-1008"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(program.Err(c.body), c.err) << c.body;
    EXPECT_EQ(program.Post("method=Xii_GetVersion&")["version"], "3.0.23") << c.body;
  }
  EXPECT_EQ(program.Seen().size(), seen);

  // Reading another file: refused, then confirmed, then remembered.
  const std::string other = dir_.File("other.txt");
  WriteFile(other, "other");
  const std::string body = "method=Xii_CreatHash&filePath=" + UrlSafe(other) + "&";
  program.Answer("no\n");
  EXPECT_EQ(program.Err(body), "-1013");
  program.Answer("yes\n");
  EXPECT_EQ(program.Err(body), "0");
  EXPECT_EQ(program.Err(body), "0");
  std::vector<std::string> lines = program.Seen();
  ASSERT_EQ(lines.size(), seen + 2);
  EXPECT_TRUE(lines[seen].starts_with("confirm\t")) << lines[seen];
  EXPECT_NE(lines[seen].find(other), std::string::npos) << lines[seen];
}

TEST_F(MethodsE2eTest, SkfTokenWrongPinThenRightAndEveryMethod) {
  TestCert cert = wydtest::SigningCert(KeyKind::kRsa2048, "Token Signer");
  home_.RegisterSkf();
  home_.AddSkfCert(cert, "token", kSkfPin, 6);
  Program program(dir_, true);
  ASSERT_EQ(program.Err("method=Xii_SetSignHash&algType=SHA256&"), "0");
  program.Answer("pin 111111\npin " + std::string(kSkfPin) + "\n");
  ExpectSignature(program.Post("method=Xii_Sign&oriData=" + UrlSafe("abc") + "&algType=ALL&"), kRaw,
                  cert, "abc", "wrong PIN, then right");
  std::vector<std::string> lines = program.Seen();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("pin\t") && lines[0].ends_with("\t-1")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("pin\t") && lines[1].ends_with("\t5")) << lines[1];
  WriteFile(dir_.File("ui-script.seen"), "");
  SignWithEveryMethod(program, Backend::kSkf, cert);
}

TEST_F(MethodsE2eTest, SoftHsmEveryMethod) {
  TestCert cert = wydtest::SigningCert(KeyKind::kRsa2048, "HSM Signer");
  home_.RegisterPkcs11(kHsmPin);
  home_.AddPkcs11Cert(cert, "hsm");
  Program program(dir_, true);
  SignWithEveryMethod(program, Backend::kHsm, cert);
}

TEST_F(MethodsE2eTest, ChooserPickAndCancel) {
  TestCert a = wydtest::SigningCert(KeyKind::kRsa2048, "Pick A");
  TestCert b = wydtest::SigningCert(KeyKind::kRsa2048, "Pick B");
  home_.AddStoreCert(a, "a");
  home_.AddStoreCert(b, "b");
  Program program(dir_, true);
  program.Answer("choose 1\ncancel\n");
  auto reply = program.Post("method=Xii_SelectCertByDn&oidName=&oidval=&algType=ALL&");
  ASSERT_EQ(reply["err"], "0");
  std::vector<std::string> lines = program.Seen();
  ASSERT_EQ(lines.size(), 1u);
  // "choose", the origin, then the entries "index:alg:subject:issuer".
  std::vector<std::string> fields;
  std::istringstream in(lines[0]);
  for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
  ASSERT_EQ(fields.size(), 4u) << lines[0];
  EXPECT_EQ(fields[0], "choose");
  EXPECT_EQ(fields[1], kOrigin);  // the page's Origin header reaches the dialog
  EXPECT_TRUE(fields[3].starts_with("1:RSA:")) << fields[3];
  const TestCert& chosen = fields[3].find("Pick A") != std::string::npos ? a : b;
  EXPECT_EQ(FromUrlSafe(reply["signCert"]), std::string(chosen.der.begin(), chosen.der.end()));
  EXPECT_EQ(program.Err("method=Xii_SelectCertByDn&oidName=&oidval=&algType=ALL&"), "-1005");
  // Nothing left to answer: cancelled at once, never a wait.
  EXPECT_EQ(program.Err("method=Xii_SelectCertByDn&oidName=&oidval=&algType=ALL&"), "-1005");
  EXPECT_EQ(program.Seen().size(), 3u);
}

TEST_F(MethodsE2eTest, AllowedOriginSignsWithoutAQuestion) {
  home_.AddStoreCert(wydtest::SigningCert(KeyKind::kRsa2048, "Silent"), "s");
  Program program(dir_, false);  // headless: anything not allowed is refused
  EXPECT_EQ(program.Err("method=Xii_Sign&oriData=" + UrlSafe("abc") + "&algType=ALL&"), "-1005");
  WriteFile(home_.home() + "/allowed-origins", std::string(kOrigin) + "\n");
  EXPECT_EQ(program.Err("method=Xii_Sign&oriData=" + UrlSafe("abc") + "&algType=ALL&"), "0");
}

TEST_F(MethodsE2eTest, HeadlessRefusesEveryDialog) {
  home_.RegisterSkf();
  home_.AddSkfCert(wydtest::SigningCert(KeyKind::kRsa2048, "Token"), "token", kSkfPin, 6);
  Program program(dir_, false);
  EXPECT_EQ(program.Err("method=Xii_Sign&oriData=" + UrlSafe("abc") + "&algType=ALL&"), "-1005");
  EXPECT_EQ(program.Err("method=Xii_CreatHash&filePath=" + UrlSafe(file_) + "&"), "-1013");
  EXPECT_EQ(program.Post("method=Xii_GetVersion&")["version"], "3.0.23");
}

}  // namespace
