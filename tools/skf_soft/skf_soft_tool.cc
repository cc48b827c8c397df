// skf_soft_tool: fills the software SKF token.
//
//   skf_soft_tool [--home DIR] [--retries N] import DEVICE APPLICATION CONTAINER FILE.p12
//   skf_soft_tool [--home DIR] list
//
// import reads its secrets from standard input, one per line, so that they
// never show in the process list: the PKCS#12 password, the user PIN, and
// optionally the administrator PIN (needed to unblock the user PIN later).
// A new application takes the PINs given; an existing one must be given its
// current user PIN, checked and counted as SKF_VerifyPIN counts it.

#include <openssl/crypto.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "tools/skf_soft/store.h"
#include "xcore/secret.h"
#include "xopl/owners.h"

namespace {

// Gives the exit status 1, so a caller can report and leave in one statement. Wrong usage exits
// with 2 instead.
int Fail(const std::string& message) {
  std::fprintf(stderr, "skf_soft_tool: %s\n", message.c_str());
  return 1;
}

int Usage() {
  std::fprintf(stderr,
               "usage: skf_soft_tool [--home DIR] [--retries N] import DEVICE APPLICATION "
               "CONTAINER FILE.p12\n"
               "       skf_soft_tool [--home DIR] list\n"
               "import reads the PKCS#12 password, the user PIN and optionally the\n"
               "administrator PIN from standard input, one per line.\n");
  return 2;
}

// One line of standard input into secret, without its line end.
void ReadSecretLine(SecretText& secret) {
  std::string& line = secret.text();
  // At end of input the line becomes empty, which is how an omitted administrator PIN is
  // recognised.
  if (!std::getline(std::cin, line)) line.clear();
  // Input with CRLF line ends would otherwise leave a carriage return as part of the PIN or
  // password.
  if (!line.empty() && line.back() == '\r') line.pop_back();
}

bool ValidPin(const std::string& pin) {
  // The limit counts bytes, not characters, so a PIN in UTF-8 reaches it sooner.
  return !pin.empty() && pin.size() <= 63;
}

// Names, secrets, file and key are checked before anything is created, and the PIN before the
// container is written. args must hold device, application, container and file, in that order;
// main ensures the count.
int Import(const std::string& home, uint32_t retries, const std::vector<std::string>& args) {
  const std::string& device = args[0];
  const std::string& application = args[1];
  const std::string& container = args[2];
  for (const auto& name : {device, application, container}) {
    // The names become path components, so separators and leading dots are refused. ListFolders
    // leaves out the name files, so an entry called that would never be listed.
    if (!skfsoft::ValidName(name) || name == "files") return Fail("bad name: " + name);
  }
  SecretText passwordText, userPinText, adminPinText;
  ReadSecretLine(passwordText);
  ReadSecretLine(userPinText);
  ReadSecretLine(adminPinText);
  const std::string& password = passwordText.text();
  const std::string& userPin = userPinText.text();
  const std::string& adminPin = adminPinText.text();
  if (!ValidPin(userPin)) return Fail("the user PIN must have 1 to 63 characters");
  // An empty administrator PIN is allowed and means that no administrator record is written.
  if (!adminPin.empty() && !ValidPin(adminPin)) {
    return Fail("the administrator PIN must have 1 to 63 characters");
  }

  auto p12bytes = skfsoft::ReadBytes(args[3]);
  if (!p12bytes) return Fail("cannot read " + args[3]);
  // d2i_PKCS12 advances this pointer past what it read, so the vector's own pointer is kept for
  // the wipe. The decoded object holds its own copies of the data.
  const unsigned char* p = p12bytes->data();
  PKCS12* p12 = d2i_PKCS12(nullptr, &p, static_cast<long>(p12bytes->size()));
  OPENSSL_cleanse(p12bytes->data(), p12bytes->size());  // a key bag may be unencrypted
  EVP_PKEY* rawKey = nullptr;
  X509* rawCert = nullptr;
  bool parsed =
      p12 != nullptr && PKCS12_parse(p12, password.c_str(), &rawKey, &rawCert, nullptr) == 1;
  PKCS12_free(p12);
  // From here the key and certificate have owners, so the early returns below release them.
  PkeyPtr key(rawKey);
  X509Ptr cert(rawCert);
  // Parsing can succeed for a file without a key or without a certificate, so both are tested as
  // well.
  if (!parsed || !key || !cert) return Fail("cannot open the PKCS#12 file (wrong password?)");
  uint32_t type = skfsoft::KeyContainerType(key.get());
  if (type == 0) return Fail("the key is neither RSA nor SM2");
  if (type == 1 && EVP_PKEY_get_bits(key.get()) > 2048) return Fail("RSA keys up to 2048 bits");
  if (X509_check_private_key(cert.get(), key.get()) != 1) {
    return Fail("the certificate does not belong to the key");
  }

  std::string appDir = home + "/" + device + "/" + application;
  std::string ctrDir = appDir + "/" + container;
  // Tested before the PIN, so repeating an import does not cost a try.
  if (skfsoft::IsFolder(ctrDir)) return Fail("the container exists already: " + ctrDir);
  std::string userPinPath = appDir + "/user.pin";
  if (!skfsoft::MakeFolder(appDir)) return Fail("cannot create " + appDir);
  // The lock is taken on the folder itself, which must therefore exist by now. It is held until
  // Import returns, so two first imports cannot both find user.pin absent and write it.
  skfsoft::PinLock lock(appDir);
  if (!lock.held()) return Fail("cannot lock " + appDir);
  // An existing user.pin makes this an existing application: its PIN must match, and retries and
  // any administrator PIN given are ignored.
  if (skfsoft::IsFile(userPinPath)) {
    SKF_ULONG left = 0;
    switch (skfsoft::CheckPin(lock, userPinPath, userPin, &left)) {
      case SAR_OK:
        break;
      // left is at least 1 here, since the wrong guess that takes the last try returns
      // SAR_PIN_LOCKED.
      case SAR_PIN_INCORRECT:
        return Fail("the user PIN differs from the application's PIN (" + std::to_string(left) +
                    " tries left)");
      case SAR_PIN_LOCKED:
        return Fail("the application's user PIN is locked");
      case SAR_WRITEFILEERR:
        return Fail("cannot write " + userPinPath);
      // A record that cannot be read stops the import; it is not replaced by a new one.
      default:
        return Fail("the application's PIN record " + userPinPath + " cannot be read");
    }
  } else {
    if (!skfsoft::StorePin(userPinPath, skfsoft::NewPinRecord(userPin, retries))) {
      return Fail("cannot write " + userPinPath);
    }
    // Both records start with the same number of tries, but each keeps its own count.
    if (!adminPin.empty() &&
        !skfsoft::StorePin(appDir + "/admin.pin", skfsoft::NewPinRecord(adminPin, retries))) {
      return Fail("cannot write the administrator PIN");
    }
  }

  unsigned char* der = nullptr;
  int derLen = i2d_X509(cert.get(), &der);
  // i2d_X509 allocated the buffer, so the owner is set before the length test can return.
  OpensslBytesPtr owner(der);
  if (derLen <= 0) return Fail("cannot encode the certificate");
  std::vector<uint8_t> certDer(der, der + derLen);
  // The steps run left to right and stop at the first failure, so the key is stored before the
  // certificate.
  if (!skfsoft::MakeFolder(ctrDir) || !skfsoft::StoreKey(ctrDir + "/sign.key", key.get()) ||
      !skfsoft::WriteSecret(ctrDir + "/sign.cer", certDer)) {
    return Fail("cannot write the container " + ctrDir);
  }
  std::printf("%s/%s/%s: %s container\n", device.c_str(), application.c_str(), container.c_str(),
              type == 1 ? "RSA" : "SM2");
  return 0;
}

int List(const std::string& home) {
  for (const auto& dev : skfsoft::ListFolders(home)) {
    std::printf("%s\n", dev.c_str());
    for (const auto& app : skfsoft::ListFolders(home + "/" + dev)) {
      std::string appDir = home + "/" + dev + "/" + app;
      auto pin = skfsoft::LoadPin(appDir + "/user.pin");
      // A missing or unreadable record shows as 0 tries left, the same as a locked PIN.
      std::printf("  %s (PIN tries left %u)\n", app.c_str(), pin ? pin->retriesLeft : 0);
      for (const auto& ctr : skfsoft::ListFolders(appDir)) {
        // A key that does not load comes back null, which KeyContainerType maps to 0 and the
        // listing shows as empty.
        PkeyPtr key = skfsoft::LoadKey(appDir + "/" + ctr + "/sign.key");
        uint32_t type = skfsoft::KeyContainerType(key.get());
        std::printf("    %s %s\n", ctr.c_str(), type == 1 ? "RSA" : type == 2 ? "SM2" : "empty");
      }
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string home = skfsoft::HomeDir();
  uint32_t retries = 6;
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Options may stand anywhere among the arguments. One without its value is kept as a plain
    // argument, so list --home gives two arguments and ends in the usage text.
    if (a == "--home" && i + 1 < argc) {
      home = argv[++i];
    } else if (a == "--retries" && i + 1 < argc) {
      char* end = nullptr;
      long n = std::strtol(argv[++i], &end, 10);
      // Text after the number, as in 5x, leaves end short of the terminator. An empty value parses
      // as 0 and fails the range test.
      if (*end != '\0' || n < 1 || n > 100) return Usage();
      retries = static_cast<uint32_t>(n);
    } else {
      args.push_back(a);
    }
  }
  if (args.size() == 5 && args[0] == "import") {
    // Drops the word import, so Import sees just its four operands.
    return Import(home, retries, std::vector<std::string>(args.begin() + 1, args.end()));
  }
  if (args.size() == 1 && args[0] == "list") return List(home);
  return Usage();
}
