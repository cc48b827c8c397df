/*
 * Makes a local CA and a localhost server certificate, keeps them in the data home, and has
 * browsers trust the CA. TlsSetup asks TlsIdentityDaysLeft whether the present identity will do,
 * else builds and saves a new one and takes out the old CAs; either way it ends in TlsTrust.
 * TlsRemove withdraws the trust before deleting the files, because the chain file names the CAs to
 * withdraw. The files are the only state shared: each public function that needs the identity
 * reads it afresh.
 */
#include "wyd_acx_svr_v3/tls/tls_identity.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <vector>

#include "wyd_acx_svr_v3/tls/chain_text.h"
#include "wyd_acx_svr_v3/tls/server_identity.h"
#include "wyd_acx_svr_v3/tls/system_trust.h"
#include "wyd_acx_svr_v3/tls/tls_trust.h"
#include "xcore/base64.h"
#include "xcore/file.h"
#include "xcore/secret.h"
#include "xopl/owners.h"
#include "xopl/store.h"
#include "xplat/datahome.h"

namespace {

// Used for the CA and the server certificate alike, as both are made together and replaced
// together.
constexpr int kValidDays = 825;
constexpr size_t kPasswordLength = 32;
// Also the friendly name of the key in the key store.
constexpr char kServerName[] = "localhost";

// Random letters and digits; rejection keeps every character equally likely.
bool NewPassword(std::string* out) {
  // sizeof counts the closing null, hence the "- 1" in the sums below: 62 characters.
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // 256 % 62 is 8, so the limit is 248, four full rounds of 62. Bytes 248 to 255 are dropped;
  // taken modulo 62 they would make A to H more frequent.
  constexpr unsigned kLimit = 256 - 256 % (sizeof kAlphabet - 1);
  // Whatever out already holds counts towards the length, so the caller passes an empty string.
  // Another 64 bytes are drawn if too many were rejected.
  while (out->size() < kPasswordLength) {
    uint8_t bytes[64];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return false;
    for (uint8_t b : bytes)
      if (b < kLimit && out->size() < kPasswordLength)
        out->push_back(kAlphabet[b % (sizeof kAlphabet - 1)]);
    // These bytes determine the password, so they must not stay on the stack.
    OPENSSL_cleanse(bytes, sizeof bytes);
  }
  return true;
}

// "wyd_acx local CA for user@host", within the 64 characters a CN may hold.
std::string CaName() {
  const struct passwd* pw = ::getpwuid(::geteuid());
  std::string user = pw != nullptr && pw->pw_name != nullptr ? pw->pw_name : "user";
  char host[256] = {};
  // One byte less than the zeroed buffer is offered, so the name ends in a null even when it is
  // cut.
  if (::gethostname(host, sizeof host - 1) != 0 || host[0] == '\0')
    std::snprintf(host, sizeof host, "localhost");
  // The fixed text takes 21 characters, the user at most 20 and the "@" one, which leaves at least
  // 22 of the 64 for the host.
  std::string name = "wyd_acx local CA for " + user.substr(0, 20) + "@" + host;
  return name.substr(0, 64);
}

// Adds one extension, given in OpenSSL's text form. cert must already have its public key when
// value is "hash", and issuer its subject key identifier when value is "keyid:always", since both
// are read from the certificates here.
bool AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509ExtensionPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  // X509_add_ext stores a copy, so ext is still freed here; -1 appends it after the others.
  return ext != nullptr && X509_add_ext(cert, ext.get(), -1) == 1;
}

// A version 3 certificate of key, named cn, valid from now for kValidDays,
// with a random positive 127-bit serial number; issued by issuer (null: by
// itself). Not signed yet.
X509Ptr NewCertificate(EVP_PKEY* key, const std::string& cn, X509* issuer) {
  X509Ptr cert(X509_new());
  uint8_t serial[16];
  if (cert == nullptr || RAND_bytes(serial, sizeof serial) != 1) return nullptr;
  // Clearing the top bit keeps the number positive, and setting the next one fixes its length: a
  // first byte of 0xff becomes 0x7f, 0x00 becomes 0x40. The serial is thus never zero.
  serial[0] &= 0x7f;
  serial[0] |= 0x40;
  BnPtr bn(BN_bin2bn(serial, sizeof serial, nullptr));
  // This points into cert, so adding the CN changes the subject in place. A self-issued
  // certificate copies the same name as its issuer, so the CN has to be added first; the && chain
  // keeps that order.
  X509_NAME* name = X509_get_subject_name(cert.get());
  bool ok = bn != nullptr && X509_set_version(cert.get(), X509_VERSION_3) == 1 &&
            BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert.get())) != nullptr &&
            X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0) != nullptr &&
            X509_time_adj_ex(X509_getm_notAfter(cert.get()), kValidDays, 0, nullptr) != nullptr &&
            X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1,
                                       0) == 1 &&
            X509_set_issuer_name(cert.get(),
                                 issuer != nullptr ? X509_get_subject_name(issuer) : name) == 1 &&
            X509_set_pubkey(cert.get(), key) == 1;
  return ok ? std::move(cert) : nullptr;
}

// What MakeIdentity hands on. ca and caCert are the same certificate, as DER for the chain file
// and thumbprints and as an object for the key store. There is no field for the CA's private key.
struct Identity {
  CertDer ca;
  X509Ptr server;
  PkeyPtr serverKey;
  X509Ptr caCert;
};

// The CA and the server certificate it issues. The CA's key signs both and
// is freed on return: it is never written anywhere.
bool MakeIdentity(Identity* out) {
  PkeyPtr caKey(EVP_RSA_gen(2048));
  out->serverKey.reset(EVP_RSA_gen(2048));
  if (caKey == nullptr || out->serverKey == nullptr) return false;
  out->caCert = NewCertificate(caKey.get(), CaName(), nullptr);
  X509* ca = out->caCert.get();
  if (ca == nullptr || !AddExtension(ca, ca, NID_basic_constraints, "critical,CA:TRUE,pathlen:0") ||
      !AddExtension(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign") ||
      !AddExtension(ca, ca, NID_name_constraints,
                    "critical,permitted;DNS:localhost,permitted;IP:127.0.0.1/255.255.255.255") ||
      !AddExtension(ca, ca, NID_subject_key_identifier, "hash") ||
      X509_sign(ca, caKey.get(), EVP_sha256()) <= 0) {
    return false;
  }
  out->server = NewCertificate(out->serverKey.get(), kServerName, ca);
  X509* server = out->server.get();
  // The alternative names, which clients match against the address, must stay within the CA's name
  // constraints; a name added here has to be permitted there too. The authority key identifier is
  // taken from the CA, which got its own identifier above.
  if (server == nullptr || !AddExtension(server, ca, NID_basic_constraints, "critical,CA:FALSE") ||
      !AddExtension(server, ca, NID_key_usage, "critical,digitalSignature,keyEncipherment") ||
      !AddExtension(server, ca, NID_ext_key_usage, "serverAuth") ||
      !AddExtension(server, ca, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1") ||
      !AddExtension(server, ca, NID_subject_key_identifier, "hash") ||
      !AddExtension(server, ca, NID_authority_key_identifier, "keyid:always") ||
      X509_sign(server, caKey.get(), EVP_sha256()) <= 0) {
    return false;
  }
  unsigned char* der = nullptr;
  // With a null pointer, i2d_X509 allocates the buffer itself; owner frees it on both ways out.
  int len = i2d_X509(ca, &der);
  OpensslBytesPtr owner(der);
  if (len <= 0) return false;
  out->ca.assign(der, der + len);
  return true;
}

// Base64 of the PKCS#12 of the server key and certificate, with the CA, in
// OpenSSL's default protection (AES-256 with PBKDF2, SHA-256 MAC).
bool KeyStoreText(const Identity& identity, const std::string& password, std::string* out) {
  X509BorrowedStackPtr chain(sk_X509_new_null());
  // sk_X509_push takes no reference: the certificate still belongs to identity, which has to
  // outlive chain.
  if (chain == nullptr || sk_X509_push(chain.get(), identity.caCert.get()) <= 0) return false;
  Pkcs12Ptr p12(PKCS12_create(password.c_str(), kServerName, identity.serverKey.get(),
                              identity.server.get(), chain.get(), 0, 0, PKCS12_DEFAULT_ITER,
                              PKCS12_DEFAULT_ITER, 0));
  unsigned char* der = nullptr;
  int len = p12 == nullptr ? -1 : i2d_PKCS12(p12.get(), &der);
  if (len <= 0) return false;
  // Base64 turns each started group of 3 bytes into 4 characters, and one byte is added: 4 bytes
  // of DER give 4 * 2 + 1 = 9. The resize below cuts the text to the length really written.
  out->assign(4 * ((static_cast<size_t>(len) + 2) / 3) + 1, '\0');
  int32_t n = xcore_base64_encode(out->data(), der, len, static_cast<int32_t>(out->size()));
  OPENSSL_clear_free(der, static_cast<size_t>(len));
  if (n <= 0) return false;
  out->resize(static_cast<size_t>(n));
  return true;
}

// Mode 0600 meets the rule of LoadServerIdentity, which refuses a password file open to group or
// others.
bool Save(const std::string& path, const std::string& text) {
  return xcore_file_save(path.c_str(), reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                         0600) == 0;
}

// Days from now to when, or -1 when it has passed.
int32_t DaysUntil(const ASN1_TIME* when) {
  int days = 0, seconds = 0;
  // A null start means now. Both parts carry the sign: twelve hours ago is 0 days and -43200
  // seconds, so testing days alone would take it for valid. Twelve hours ahead gives 0.
  if (ASN1_TIME_diff(&days, &seconds, nullptr, when) != 1 || days < 0 || seconds < 0) return -1;
  return days;
}

std::string DateText(const ASN1_TIME* when) {
  struct tm t {};
  // The "?" stays when the time cannot be converted.
  char text[32] = "?";
  if (ASN1_TIME_to_tm(when, &t) == 1) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &t);
  return text;
}

// The CA of chain.txt when it issued cert, else null.
X509Ptr ChainIssuer(X509* cert) {
  std::vector<CertDer> chain;
  if (ReadChainFile(&chain) < 0) return nullptr;
  const unsigned char* p = chain.back().data();
  X509Ptr ca(d2i_X509(nullptr, &p, static_cast<long>(chain.back().size())));
  // This compares names and key identifiers only, and CaName gives the same name on each run for
  // one user and host; the signature check below proves that this CA's key signed cert.
  if (ca == nullptr || X509_check_issued(ca.get(), cert) != X509_V_OK) return nullptr;
  EVP_PKEY* caKey = X509_get0_pubkey(ca.get());
  if (caKey == nullptr || X509_verify(cert, caKey) != 1) return nullptr;
  return ca;
}

// Takes each CA of cas that is not keep out of every store. false when one
// is still trusted somewhere.
bool RemoveCas(const std::vector<CertDer>& cas, const CertDer& keep, const std::string& label,
               std::string* report) {
  // A failure is noted and the loop goes on, so one stubborn database does not keep the other CAs
  // from being tried.
  bool done = true;
  for (const CertDer& der : cas) {
    // TlsRemove passes an empty keep, which equals no certificate, so none is spared.
    if (der == keep) continue;
    int32_t removed = RemoveFromBrowsers(der);
    done &= removed >= 0;
    *report += label + " " + Thumbprint(der) + ": " +
               (removed < 0 ? "not removed from every browser database (see the log)"
                            : "removed from " + std::to_string(removed) + " browser database(s)") +
               "\n";
    std::string commands;
    if (RemoveSystemTrust(TRUST_SYSTEM_CA_DIR, der, ::geteuid() == 0, &commands) != 0) {
      *report += label + " " + Thumbprint(der) + ": not removed from the system store\n";
      done = false;
    }
    // Commands come back only when the CA's file is there and the process is not root.
    if (!commands.empty())
      *report +=
          label + " " + Thumbprint(der) + " is in the system store; as root run:\n" + commands;
  }
  return done;
}

}  // namespace

// Gives -1 unless the identity loads, the CA in the chain file signed its certificate, and both
// are still within their time.
int32_t TlsIdentityDaysLeft() {
  xopl_store* loaded = nullptr;
  if (LoadServerIdentity(&loaded) != 0) return -1;
  StoreOwner identity(loaded);
  X509* cert = identity->pCert;
  X509Ptr ca = ChainIssuer(cert);
  // X509_cmp_current_time gives a positive value for a start still ahead and 0 on error; both
  // count as unusable.
  if (ca == nullptr || X509_cmp_current_time(X509_get0_notBefore(cert)) >= 0) return -1;
  // The earlier end decides, and an expired one wins as -1: 300 and -1 give -1.
  return std::min(DaysUntil(X509_get0_notAfter(cert)), DaysUntil(X509_get0_notAfter(ca.get())));
}

int32_t TlsSetup(bool force, std::string* report, std::string* error) {
  report->clear();
  error->clear();
  std::string home;
  if (xplat_dataHome(&home) != 0) {
    *error = "the data home cannot be made";
    return -1;
  }
  std::string tls = home + "/tls";
  // A folder left by an earlier run is fine; its kind and mode are settled next.
  if (::mkdir(tls.c_str(), 0700) != 0 && errno != EEXIST) {
    *error = tls + " cannot be made";
    return -1;
  }
  struct stat st {};
  // lstat does not follow links, so a link to a folder is refused. The chmod has to come before
  // TlsIdentityDaysLeft, as LoadServerIdentity refuses a folder that others may write to.
  if (::lstat(tls.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || ::chmod(tls.c_str(), 0700) != 0) {
    *error = tls + " is not a folder of the user";
    return -1;
  }

  int32_t days = TlsIdentityDaysLeft();
  if (!force && days >= TLS_RENEW_DAYS) {
    *report += "identity kept: " + std::to_string(days) + " days left\n";
  } else {
    std::vector<CertDer> old;
    // Has to be read before the new chain file is saved over it, or the CAs to withdraw would be
    // lost.
    ReadChainFile(&old);
    Identity identity;
    SecretText password;
    std::string store;  // encrypted under the password
    // Everything is made in memory first, so a failure here leaves the present files as they were.
    if (!MakeIdentity(&identity) || !NewPassword(&password.text()) ||
        !KeyStoreText(identity, password.text(), &store)) {
      *error = "the identity cannot be made";
      return -1;
    }
    // The three files belong together. If saving stops between them, the key store does not open
    // with the password or ChainIssuer finds no issuer, and TlsIdentityDaysLeft then gives -1.
    if (!Save(home + "/" + SVR_KEYSTORE_PASS_FILE, password.text()) ||
        !Save(home + "/" + SVR_KEYSTORE_FILE, store) ||
        !Save(home + "/" + TLS_CHAIN_FILE, MakeChainText({identity.ca}))) {
      *error = "the identity cannot be written to " + tls;
      return -1;
    }
    *report += std::string(days < 0 ? "new identity"
                           : force  ? "identity replaced"
                                    : "identity renewed") +
               ": CA " + Thumbprint(identity.ca) + ", valid until " +
               DateText(X509_get0_notAfter(identity.server.get())) + "\n";
    // Comes after the saves, so a failed save does not withdraw trust from the CA in use.
    RemoveCas(old, identity.ca, "old CA", report);
  }
  // Runs for a kept identity too, so calling setup again repairs trust that a browser has lost.
  return TlsTrust(report, error);
}

int32_t TlsRemove(std::string* report, std::string* error) {
  report->clear();
  error->clear();
  std::string home;
  if (xplat_dataHome(&home) != 0) {
    *error = "the data home cannot be made";
    return -1;
  }
  std::vector<CertDer> chain;
  ReadChainFile(&chain);
  // The chain file must survive a failure here, since the next try learns from it which CAs to
  // remove.
  if (!RemoveCas(chain, {}, "CA", report)) {
    *error = "the CA is still trusted somewhere; its files are kept for another try";
    return -1;
  }
  // A file that is already gone is no error, so removal can be repeated. Another failure does not
  // stop the loop; error then names the last file that stayed and decides the return value.
  for (const char* file : {SVR_KEYSTORE_FILE, SVR_KEYSTORE_PASS_FILE, TLS_CHAIN_FILE}) {
    std::string path = home + "/" + file;
    if (::unlink(path.c_str()) == 0)
      *report += "removed " + path + "\n";
    else if (errno != ENOENT)
      *error = path + " cannot be removed";
  }
  return error->empty() ? 0 : -1;
}

std::string TlsIdentityStatus() {
  int32_t days = TlsIdentityDaysLeft();
  xopl_store* loaded = nullptr;
  // TlsIdentityDaysLeft keeps no store, so the identity is loaded again for its dates, but only
  // when it is usable.
  if (days < 0 || LoadServerIdentity(&loaded) != 0)
    return "identity: none usable (make one with: wyd_acx_svr_v3 tls setup)\n";
  StoreOwner identity(loaded);
  X509* cert = identity->pCert;
  std::vector<CertDer> chain;
  ReadChainFile(&chain);
  // The days also take in the CA's end, so they can be fewer than the server certificate's printed
  // end suggests.
  return "identity: valid from " + DateText(X509_get0_notBefore(cert)) + " to " +
         DateText(X509_get0_notAfter(cert)) + ", " + std::to_string(days) + " days left" +
         (days < TLS_RENEW_DAYS ? " (tls setup renews it)" : "") +
         "\nCA thumbprint: " + ThumbprintList(chain) + "\n";
}

// Adds to report without clearing it, because TlsSetup has already written its own lines there;
// error is set only on failure.
int32_t TlsTrust(std::string* report, std::string* error) {
  int32_t chain = InstallCertChain();
  *report += "NSS database (Chromium): " +
             std::string(chain == 0 ? "trusts the CA" : "not repaired, code ") +
             (chain == 0 ? "" : std::to_string(chain)) + "\n";
  // Runs even when the step before failed, so the report covers both browsers.
  int32_t firefox = RepairFirefoxPrefs();
  *report += "Firefox profiles: " +
             std::string(firefox == 0 ? "trust the CA"
                         : firefox == TRUST_ERR_NO_FIREFOX
                             ? "none"
                             : "not repaired, code " + std::to_string(firefox)) +
             "\n";
  // Having no Firefox profile is not a failure: there is nothing to repair.
  if (chain != 0 || (firefox != 0 && firefox != TRUST_ERR_NO_FIREFOX)) {
    *error = "the browsers' trust of the CA is incomplete (see above and the log)";
    return -1;
  }
  return 0;
}
