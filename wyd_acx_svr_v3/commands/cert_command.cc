/*
 * Manages certificates and their private keys from the command line through CryptoAPI calls.
 * RunCertCommand picks the verb and hands on the remaining arguments. Import reads the PKCS#12
 * file, puts key and certificate into a new container with FillContainer, then links a store entry
 * to it with AddToStore; a failure after the container is made deletes it again. List and Remove
 * both walk the MY store first and the key containers second, through ForEachStoreCert and
 * ForEachContainerCert. ReadPkcs12, FillContainer and AddToStore return an error text, empty on
 * success, which Import hands to Fail.
 */
#include "wyd_acx_svr_v3/commands/cert_command.h"

#include <fcntl.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <strings.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "xcore/file.h"
#include "xcore/lasterror.h"
#include "xcore/list.h"
#include "xcore/memory.h"
#include "xcore/secret.h"
#include "xcore/text.h"
#include "xcore/unique_free.h"
#include "xopl/owners.h"
#include "xopl/p12.h"
#include "xplat/capi.h"
#include "xplat/key_store.h"
#include "xwcyt/cert.h"
#include "xwcyt/misc.h"

namespace {

// Returns the exit code for a failure, so a caller can report and leave in one statement.
int Fail(const std::string& message) {
  std::fprintf(stderr, "wyd_acx_svr_v3 cert: %s\n", message.c_str());
  return 1;
}

// The usage text: on stdout for --help (exit 0), on stderr after a mistake (exit 2).
int Usage(bool asked = false) {
  std::fprintf(asked ? stdout : stderr,
               "usage: wyd_acx_svr_v3 cert import FILE.p12 [--password-file FILE] "
               "[--csp NAME [--container NAME]]\n"
               "       wyd_acx_svr_v3 cert list\n"
               "       wyd_acx_svr_v3 cert remove SERIAL\n"
               "       wyd_acx_svr_v3 cert protect file|keyring\n");
  return asked ? 0 : 2;
}

std::u16string Wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  char16_t* text = nullptr;
  int32_t n = xcore_utf8ToWide(utf8.c_str(), 0, &text);
  // The owner takes the buffer before the result is checked, so both paths release it. Text that
  // cannot be converted comes back empty, just like empty input.
  Char16Owner wide(text);
  if (n < 0) return {};
  return std::u16string(wide.get());
}

std::string Utf8(const char16_t* wide) {
  // Null counts as empty text, so KeyLink can pass the names of a key link without checking them.
  if (wide == nullptr || *wide == 0) return {};
  char* text = nullptr;
  int32_t n = xcore_wideToUtf8(wide, 0, &text);
  TextOwner utf8(text);
  if (n < 0) return {};
  return std::string(utf8.get());
}

// The first line of the file, without its line end; the file's bytes are
// wiped from memory once read.
bool ReadPasswordFile(const std::string& path, std::string* out) {
  uint8_t* bytes = nullptr;
  int32_t size = xcore_file_load(path.c_str(), &bytes);
  // A file that cannot be read leaves *out as it was; an empty file is a success and means the
  // empty password.
  if (size < 0) return false;
  out->clear();
  if (size == 0) return true;
  const char* text = reinterpret_cast<const char*>(bytes);
  // Stops at the first CR or LF, so "secret\r\n" and "secret\n" both give "secret".
  out->assign(text, std::strcspn(text, "\r\n"));
  OPENSSL_cleanse(bytes, static_cast<size_t>(size));
  xcore_free(bytes);
  return true;
}

// The password from the terminal, typed without echo.
bool AskPassword(std::string* out) {
  // Opens the controlling terminal instead of stdin, so the prompt still works when stdin is
  // redirected. Without such a terminal the open fails, and Import points the user to
  // --password-file.
  int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  const char prompt[] = "PKCS#12 password: ";
  termios saved{};
  bool terminal = ::tcgetattr(fd, &saved) == 0;
  if (terminal) {
    termios quiet = saved;
    // Only the echo flag changes; line editing stays as the terminal had it, so Backspace still
    // works while typing.
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    ::tcsetattr(fd, TCSAFLUSH, &quiet);
    (void)!::write(fd, prompt, sizeof prompt - 1);
  }
  // One byte per read: nothing typed after the line end is taken, and the password gathers only in
  // *out. End of input or a read error ends the password too.
  char c = 0;
  while (::read(fd, &c, 1) == 1 && c != '\n') out->push_back(c);
  // The saved settings must go back before returning, or the user's shell would stay without echo.
  // The newline stands in for the Enter that was not shown.
  if (terminal) {
    ::tcsetattr(fd, TCSAFLUSH, &saved);
    (void)!::write(fd, "\n", 1);
  }
  ::close(fd);
  return terminal;
}

// A container name like the GUID names CryptoAPI gives imported keys.
std::string NewContainerName() {
  uint8_t bytes[16];
  RAND_bytes(bytes, sizeof bytes);
  // 32 hex digits, 4 hyphens and the terminator make 37 characters, so 40 are enough.
  char text[40];
  std::snprintf(text, sizeof text,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

// The installed provider of that name (any letter case) and its type.
bool FindProvider(const std::string& name, std::string* exact, DWORD* type) {
  for (DWORD i = 0;; ++i) {
    DWORD size = 0;
    // Called without a buffer, this reports the size of the name in bytes; failure here means the
    // index is past the last provider and ends the search.
    if (!CryptEnumProvidersW(i, nullptr, 0, type, nullptr, &size)) return false;
    // The size is in bytes and counts the terminator, hence the division by the character size;
    // c_str() below then stops at that terminator.
    std::u16string wide(size / sizeof(char16_t), u'\0');
    if (!CryptEnumProvidersW(i, nullptr, 0, type, wide.data(), &size)) continue;
    std::string utf8 = Utf8(wide.c_str());
    // The caller gets the registered spelling, not the typed one: "ht sm2 csp" finds and returns
    // "HT SM2 CSP". *type already holds the type of this provider from the enumeration call.
    if (xcore_equalsNoCase(utf8, name)) {
      *exact = utf8;
      return true;
    }
  }
}

void DeleteContainer(const std::string& provider, DWORD type, const std::string& container) {
  // With CRYPT_DELETEKEYSET the call deletes the container and gives back no usable handle, so
  // there is nothing to release. The result is ignored because this cleans up after an error that
  // the caller reports anyway.
  HCRYPTPROV prov = 0;
  CryptAcquireContextW(&prov, Wide(container).c_str(), Wide(provider).c_str(), type,
                       CRYPT_DELETEKEYSET);
}

// What an import carries from the file to the container and the store, both parts in DER. Copying
// is disabled so that no second copy of the private key can outlive the wipe in the destructor.
struct Pkcs12Content {
  std::vector<uint8_t> pkcs8;  // the private key, wiped with the content
  std::vector<uint8_t> cert;
  bool rsa = false;

  Pkcs12Content() = default;
  Pkcs12Content(const Pkcs12Content&) = delete;
  Pkcs12Content& operator=(const Pkcs12Content&) = delete;
  ~Pkcs12Content() { OPENSSL_cleanse(pkcs8.data(), pkcs8.size()); }
};

// Reads key and certificate; a message for the user on failure.
std::string ReadPkcs12(const std::string& file, const std::string& password, Pkcs12Content* out) {
  uint8_t* bytes = nullptr;
  int32_t size = xcore_file_load(file.c_str(), &bytes);
  if (size < 0) return file + " cannot be read";
  BytesOwner bytesOwner(bytes);
  // d2i_PKCS12 moves the pointer it is given, so it works on a copy and bytes keeps the start of
  // the buffer.
  const unsigned char* p = bytes;
  Pkcs12Ptr p12(size > 0 ? d2i_PKCS12(nullptr, &p, size) : nullptr);
  if (p12 == nullptr) return file + " is not a PKCS#12 file";
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  int32_t rc = xopl_p12_parse(p12.get(), password.c_str(), &key, &cert);
  // Both results get an owner before rc is looked at, so every return below frees whatever was
  // handed out.
  PkeyPtr keyOwner(key);
  X509Ptr certOwner(cert);
  if (rc != 0) {
    // Tells the two causes apart for the user: a MAC that does not verify is reported as a wrong
    // password. With no MAC, or with one that verifies, the cause stays open and the message names
    // both.
    if (PKCS12_mac_present(p12.get()) &&
        PKCS12_verify_mac(p12.get(), password.c_str(), static_cast<int>(password.size())) != 1) {
      return "wrong password for " + file;
    }
    return file + " is damaged or its password is wrong";
  }
  if (key == nullptr) return file + " holds no private key";
  // xopl_p12_parse hands out only the certificate that belongs to the key.
  if (cert == nullptr) return file + " holds no certificate for its private key";
  Pkcs8Ptr info(EVP_PKEY2PKCS8(key));
  // Starting from null makes the i2d call allocate the output buffer itself.
  unsigned char* der = nullptr;
  int len = info == nullptr ? -1 : i2d_PKCS8_PRIV_KEY_INFO(info.get(), &der);
  if (len <= 0) return "the private key of " + file + " cannot be stored";
  out->pkcs8.assign(der, der + len);
  // This buffer holds the unencrypted key, so it is wiped as well as freed; the copy in *out is
  // wiped by its destructor.
  OPENSSL_clear_free(der, static_cast<size_t>(len));
  // Must be null again: i2d_X509 would otherwise write the certificate into the buffer just freed.
  der = nullptr;
  len = i2d_X509(cert, &der);
  OpensslBytesPtr owner(der);
  if (len <= 0) return "the certificate of " + file + " cannot be stored";
  out->cert.assign(der, der + len);
  out->rsa = EVP_PKEY_is_a(key, "RSA") == 1;
  return "";
}

// Key and certificate into a new container; the container is gone again on failure.
std::string FillContainer(const std::string& provider, DWORD type, const std::string& container,
                          DWORD keySpec, const Pkcs12Content& content) {
  bool ok;
  {
    // The inner block closes the key and provider handles before DeleteContainer below runs on the
    // same container.
    CryptProvOwner prov;
    // CRYPT_NEWKEYSET refuses a name already in use. That return skips the clean-up on purpose:
    // deleting here would destroy the key of an earlier import.
    if (!CryptAcquireContextW(prov.out(), Wide(container).c_str(), Wide(provider).c_str(), type,
                              CRYPT_NEWKEYSET)) {
      return "container \"" + container + "\" of " + provider +
             " cannot be made (it may exist already)";
    }
    CryptKeyOwner key;
    // The certificate is attached only once the key is in; && leaves ok false as soon as either
    // step fails.
    ok = CryptImportPkcs8Key(prov.get(), keySpec, content.pkcs8.data(),
                             static_cast<DWORD>(content.pkcs8.size()), key.out()) &&
         CryptSetKeyParam(key.get(), KP_CERTIFICATE, content.cert.data(), 0);
  }
  if (ok) return "";
  // Read before DeleteContainer, whose own CryptoAPI call can replace the last error.
  bool locked = xcore_getLastError() == NTE_SILENT_CONTEXT;
  DeleteContainer(provider, type, container);
  if (locked) return "the keyring that keeps the key secret is locked: unlock it and import again";
  return provider + " does not take this key";
}

std::string AddToStore(const std::string& provider, DWORD type, const std::string& container,
                       DWORD keySpec, const Pkcs12Content& content) {
  CertStoreOwner store(CertOpenSystemStoreW(0, u"MY"));
  if (store == nullptr) return "the MY store cannot be opened";
  PCCERT_CONTEXT added = nullptr;
  // Importing the same certificate again replaces its store entry instead of adding a second one.
  bool ok = CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING, content.cert.data(),
                                             static_cast<DWORD>(content.cert.size()),
                                             CERT_STORE_ADD_REPLACE_EXISTING, &added);
  if (ok) {
    CertContextOwner addedOwner(added);
    std::u16string wideContainer = Wide(container), wideProvider = Wide(provider);
    // The structure only points into the two wide strings, so they must live until the property is
    // set.
    CRYPT_KEY_PROV_INFO info{
        wideContainer.data(), wideProvider.data(), type, 0, 0, nullptr, keySpec};
    ok = CertSetCertificateContextProperty(added, CERT_KEY_PROV_INFO_PROP_ID, 0, &info);
    // An entry without its key link would be of no use for signing, so it is taken out again.
    // CertDeleteCertificateFromStore frees the context it gets, and addedOwner frees its own,
    // hence the duplicate.
    if (!ok) CertDeleteCertificateFromStore(CertDuplicateCertificateContext(added));
  }
  return ok ? "" : "the certificate cannot be put into the MY store";
}

int Import(int argc, char** argv) {
  std::string file, passwordFile, csp, container;
  for (int i = 0; i < argc; ++i) {
    std::string arg = argv[i];
    // An option given last, without its value, matches none of the option branches; as it begins
    // with '-' it is not taken for the file either and ends in the usage text. So does a second
    // file name.
    bool hasValue = i + 1 < argc;
    if (arg == "--password-file" && hasValue)
      passwordFile = argv[++i];
    else if (arg == "--csp" && hasValue)
      csp = argv[++i];
    else if (arg == "--container" && hasValue)
      container = argv[++i];
    else if (file.empty() && !arg.empty() && arg[0] != '-')
      file = arg;
    else
      return Usage();
  }
  // A container name is accepted only together with --csp; the default provider is given a
  // generated name further down.
  if (file.empty() || (!container.empty() && csp.empty())) return Usage();

  std::string provider = MS_ENH_RSA_AES_PROV_A;
  DWORD type = PROV_RSA_AES;
  DWORD keySpec = AT_KEYEXCHANGE;
  if (!csp.empty()) {
    if (!FindProvider(csp, &provider, &type)) return Fail("CSP \"" + csp + "\" is not registered");
    // Keys for a named CSP go into the signature slot, those for the default provider into the key
    // exchange slot. The same keySpec must reach FillContainer and AddToStore, or the store link
    // would point to an empty slot.
    keySpec = AT_SIGNATURE;
  }

  Pkcs12Content content;
  std::string error;
  {
    // The block ends the password's lifetime as soon as the file has been read, before any
    // container is touched.
    SecretText password;
    if (!passwordFile.empty()) {
      if (!ReadPasswordFile(passwordFile, &password.text())) {
        return Fail(passwordFile + " cannot be read");
      }
    } else if (!AskPassword(&password.text())) {
      return Fail("no terminal to ask the password on; use --password-file FILE");
    }
    error = ReadPkcs12(file, password.text(), &content);
  }
  if (!error.empty()) return Fail(error);
  // Checked before a container is made, so a refused key leaves nothing to undo.
  if (csp.empty() && !content.rsa) {
    return Fail(
        "only RSA keys go into the Microsoft provider; put this key into a registered CSP "
        "with --csp NAME");
  }

  if (container.empty()) container = NewContainerName();
  error = FillContainer(provider, type, container, keySpec, content);
  // The store shows the certificate with a link to its key, as for a token's
  // certificates, so selection and signing find it in either provider.
  if (error.empty()) {
    // Runs only when the container is filled. If the store refuses the certificate, the new
    // container is deleted too, so a failed import does not leave a key that the store does not
    // show.
    error = AddToStore(provider, type, container, keySpec, content);
    if (!error.empty()) DeleteContainer(provider, type, container);
  }
  if (!error.empty()) return Fail(error);

  // Decoded again only to read the subject for the success message; nothing stored depends on it.
  CertContextOwner cert(CertCreateCertificateContext(X509_ASN_ENCODING, content.cert.data(),
                                                     static_cast<DWORD>(content.cert.size())));
  char subject[512] = {};
  xwcyt_cert_getDn(cert.get(), sizeof subject, subject);
  std::printf("imported \"%s\": key in %s, container \"%s\"; certificate in store MY\n", subject,
              provider.c_str(), container.c_str());
  return 0;
}

std::string SerialText(PCCERT_CONTEXT cert) {
  uint8_t serial[64];
  int32_t len = xwcyt_cert_getSnData(cert, serial, sizeof serial);
  std::string text;
  // CryptoAPI keeps serial numbers with the lowest byte first, so the loop runs backwards: the
  // bytes BC 0A print as "0ABC". A length of zero or less gives an empty text.
  for (int32_t i = len - 1; i >= 0; --i) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", serial[i]);
    text += hex;
  }
  return text;
}

std::string DateText(const char* stamp) {
  std::string s = stamp;
  // Works on fourteen digits, year to second: "20250131235959" becomes "2025-01-31 23:59:59".
  // Shorter text is returned unchanged, as the substr calls below would run past its end.
  if (s.size() < 14) return s;
  return s.substr(0, 4) + "-" + s.substr(4, 2) + "-" + s.substr(6, 2) + " " + s.substr(8, 2) + ":" +
         s.substr(10, 2) + ":" + s.substr(12, 2);
}

void PrintCert(const std::string& where, PCCERT_CONTEXT cert, const std::string& keyPlace) {
  char subject[1024] = {}, issuer[512] = {}, from[63] = {}, to[63] = {};
  xwcyt_cert_getDn(cert, sizeof subject, subject);
  xwcyt_cert_getIssuerDn(cert, issuer);
  xwcyt_cert_getValidity(cert, from, to);
  int32_t alg = xwcyt_cert_getKeyAlg(cert);
  std::printf(
      "%s\n  subject: %s\n  issuer:  %s\n  serial:  %s\n  valid:   %s to %s UTC\n"
      "  key:     %s\n  key in:  %s\n",
      where.c_str(), subject, issuer, SerialText(cert).c_str(), DateText(from).c_str(),
      DateText(to).c_str(),
      alg == XWCYT_KEYALG_RSA   ? "RSA"
      : alg == XWCYT_KEYALG_SM2 ? "SM2"
                                : "other",
      keyPlace.c_str());
}

// The key-provider link of a store certificate.
bool KeyLink(PCCERT_CONTEXT cert, std::string* provider, std::string* container, DWORD* type) {
  DWORD size = 0;
  if (!CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) {
    return false;
  }
  // 64-bit elements give the block the alignment that the structure with its pointers needs. The +
  // 1 covers the remainder of the division: 20 bytes give 2 + 1 elements, which is 24 bytes.
  std::vector<uint64_t> block(size / sizeof(uint64_t) + 1);
  if (!CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, block.data(), &size)) {
    return false;
  }
  // The names inside the structure point into block, so they are copied into strings before it
  // goes away.
  const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(block.data());
  *provider = Utf8(info->pwszProvName);
  *container = Utf8(info->pwszContainerName);
  *type = info->dwProvType;
  return true;
}

using StoreVisitor = std::function<void(PCCERT_CONTEXT)>;
void ForEachStoreCert(const StoreVisitor& visit) {
  CertStoreOwner store(CertOpenSystemStoreW(0, u"MY"));
  if (store == nullptr) return;
  // Each enumeration call frees the context passed in, so a visitor that wants to keep or delete a
  // certificate must work on a duplicate.
  PCCERT_CONTEXT cert = nullptr;
  while ((cert = CertEnumCertificatesInStore(store.get(), cert)) != nullptr) visit(cert);
}

using ContainerVisitor = std::function<void(const std::string& provider, DWORD type,
                                            const std::string& container, PCCERT_CONTEXT cert)>;
// Every key container of every installed provider that holds a certificate.
void ForEachContainerCert(const ContainerVisitor& visit) {
  for (DWORD i = 0;; ++i) {
    DWORD type = 0, size = 0;
    if (!CryptEnumProvidersW(i, nullptr, 0, &type, nullptr, &size)) break;
    std::u16string wideProvider(size / sizeof(char16_t), u'\0');
    if (!CryptEnumProvidersW(i, nullptr, 0, &type, wideProvider.data(), &size)) continue;
    std::string provider = Utf8(wideProvider.c_str());
    // The names are gathered first and the provider handle is closed at the end of the block; only
    // then are the containers opened one by one.
    std::vector<std::string> names;
    {
      CryptProvOwner prov;
      if (!CryptAcquireContextW(prov.out(), nullptr, wideProvider.c_str(), type, 0)) continue;
      char name[2048];
      DWORD len = sizeof name;
      // The call overwrites len with the length of the name it returns, so len is set back to the
      // full buffer before each further step.
      for (DWORD flags = CRYPT_FIRST; CryptGetProvParam(prov.get(), PP_ENUMCONTAINERS,
                                                        reinterpret_cast<BYTE*>(name), &len, flags);
           flags = CRYPT_NEXT, len = sizeof name) {
        names.emplace_back(name);
      }
    }
    for (const std::string& container : names) {
      CryptProvOwner c;
      // A container that cannot be opened is skipped, and the walk goes on with the next.
      if (!CryptAcquireContextW(c.out(), Wide(container).c_str(), wideProvider.c_str(), type, 0))
        continue;
      // A container has two key slots and each may carry its own certificate, so a visitor can be
      // called twice for one container. The container and key are still open during the visit, so
      // it should not delete them there.
      for (DWORD keySpec : {AT_SIGNATURE, AT_KEYEXCHANGE}) {
        CryptKeyOwner key;
        if (!CryptGetUserKey(c.get(), keySpec, key.out())) continue;
        std::vector<BYTE> der(8192);
        DWORD derLen = static_cast<DWORD>(der.size());
        if (CryptGetKeyParam(key.get(), KP_CERTIFICATE, der.data(), &derLen, 0)) {
          CertContextOwner cert(
              CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), derLen));
          if (cert != nullptr) visit(provider, type, container, cert.get());
        }
      }
    }
  }
}

// The key secret's place as `cert list` and `cert protect` tell it.
int List() {
  std::printf("software keys: %s\n", xplat_keyProtection_current().c_str());
  std::vector<CertContextOwner> inStore;
  ForEachStoreCert([&inStore](PCCERT_CONTEXT cert) {
    std::string provider, container;
    DWORD type = 0;
    std::string place = KeyLink(cert, &provider, &container, &type)
                            ? provider + ", container \"" + container + "\""
                            : "none";
    PrintCert("store MY", cert, place);
    // The enumeration frees its context on the next step, so the comparison further down needs a
    // duplicate of its own.
    inStore.emplace_back(CertDuplicateCertificateContext(cert));
  });
  // Keys whose certificate the store shows are not listed twice, nor containers
  // that several providers share.
  std::vector<std::string> shown;
  ForEachContainerCert(
      [&](const std::string& provider, DWORD, const std::string& container, PCCERT_CONTEXT cert) {
        for (const CertContextOwner& s : inStore) {
          if (CertCompareCertificate(X509_ASN_ENCODING, s->pCertInfo, cert->pCertInfo)) return;
        }
        // The provider is left out of the identity, so a container seen through two providers
        // gives the same id. The issuer is included because serial numbers are unique only within
        // one issuer.
        std::string id = container + "\n" + SerialText(cert) + "\n" +
                         std::string(reinterpret_cast<const char*>(cert->pCertInfo->Issuer.pbData),
                                     cert->pCertInfo->Issuer.cbData);
        for (const std::string& s : shown) {
          if (s == id) return;
        }
        shown.push_back(id);
        PrintCert("key container", cert, provider + ", container \"" + container + "\"");
      });
  return 0;
}

std::string NormalSerial(const std::string& text) {
  // Brings typed and stored serial numbers to one form: "0a:bc" turns into "0ABC" and then "ABC",
  // the same as for a listed "0ABC".
  std::string out;
  for (char c : text) {
    if (c == ':' || c == ' ') continue;
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  // Leading zeros carry no value, but a number made only of zeros keeps one, so "00" becomes "0".
  size_t first = out.find_first_not_of('0');
  return first == std::string::npos ? "0" : out.substr(first);
}

int Remove(int argc, char** argv) {
  if (argc != 1) return Usage();
  std::string serial = NormalSerial(argv[0]);
  int removed = 0;
  struct Container {
    std::string provider;
    DWORD type;
    std::string name;
  };
  // Containers are only noted during the two walks and deleted afterwards, when the walks have
  // closed their handles. The same one can be noted twice, by its store link and by its own
  // certificate.
  std::vector<Container> containers;
  ForEachStoreCert([&](PCCERT_CONTEXT cert) {
    if (NormalSerial(SerialText(cert)) != serial) return;
    Container linked{};
    // The link has to be read before the entry is deleted, since it is what names the container.
    if (KeyLink(cert, &linked.provider, &linked.name, &linked.type)) containers.push_back(linked);
    // The deletion frees the context it is given, while the enumeration still needs its own to
    // move on; hence the duplicate.
    if (CertDeleteCertificateFromStore(CertDuplicateCertificateContext(cert))) {
      std::printf("removed from store MY: %s\n", SerialText(cert).c_str());
      ++removed;
    }
  });
  ForEachContainerCert([&](const std::string& provider, DWORD type, const std::string& container,
                           PCCERT_CONTEXT cert) {
    if (NormalSerial(SerialText(cert)) == serial) containers.push_back({provider, type, container});
  });
  bool incomplete = false;
  for (const Container& c : containers) {
    HCRYPTPROV prov = 0;
    // Deletes the whole container with whatever keys it holds. For one noted twice, the second
    // attempt ends in NTE_BAD_KEYSET, which is not counted as a failure.
    if (CryptAcquireContextW(&prov, Wide(c.name).c_str(), Wide(c.provider).c_str(), c.type,
                             CRYPT_DELETEKEYSET)) {
      std::printf("removed key container \"%s\" of %s\n", c.name.c_str(), c.provider.c_str());
      ++removed;
    } else if (xcore_getLastError() != NTE_BAD_KEYSET) {  // gone already: another link to it
      Fail("key container \"" + c.name + "\" of " + c.provider + " cannot be removed (error " +
           std::to_string(xcore_getLastError()) + ")");
      incomplete = true;
    }
  }
  // One container that stays makes the command fail even when others were removed; the loop still
  // tries them all first.
  if (incomplete) return 1;
  if (removed == 0) return Fail("no certificate with serial number " + serial);
  return 0;
}

int Protect(int argc, char** argv) {
  if (argc != 1) return Usage();
  std::string target = argv[0];
  if (target != "file" && target != "keyring") return Usage();
  xplat_keysPass pass;
  int32_t rc = xplat_keys_protect(
      target == "file" ? xplat_keyProtection::kFile : xplat_keyProtection::kKeyring, &pass);
  if (rc == XPLAT_ERR_KEYSECRET_LOCKED) return Fail("the keyring is locked; nothing changed");
  if (rc != 0) return Fail("the key secret cannot be moved (" + xplat_keyProtection_current() + ")");
  // Some keys could not be moved to the new secret. The exit code is 1 although other keys may
  // already have moved.
  if (pass.failed > 0) {
    return Fail(std::to_string(pass.failed) +
                " key(s) stay under the old secret, which is kept; run the command again");
  }
  std::printf("software keys: %s; %d key(s) re-encrypted\n", xplat_keyProtection_current().c_str(), pass.sealed);
  return 0;
}

// A desktop session shows its own unlock prompt for a locked keyring.
bool OnDesktop() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    // A variable that is set but empty counts as no desktop.
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return true;
  }
  return false;
}

}  // namespace

int RunCertCommand(int argc, char** argv) {
  if (argc < 1) return Usage();
  // Decided before any verb runs, because import, list and protect can all reach the key secret;
  // without a desktop there is no one to answer an unlock prompt.
  xplat_keySecret_allowPrompt(OnDesktop());
  std::string verb = argv[0];
  if (verb == "import") return Import(argc - 1, argv + 1);
  // "list" followed by further arguments fails this test and ends below as an unknown command,
  // with exit code 2.
  if (verb == "list" && argc == 1) return List();
  if (verb == "remove") return Remove(argc - 1, argv + 1);
  if (verb == "protect") return Protect(argc - 1, argv + 1);
  if (verb == "--help") return Usage(true);
  std::fprintf(stderr, "cert: unknown command \"%s\"\n", argv[0]);
  return Usage();
}
