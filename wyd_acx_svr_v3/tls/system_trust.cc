/*
 * Adds a CA to the machine's store, or takes it out, by writing or deleting one PEM file and
 * having update-ca-certificates rebuild the store. Both public functions derive the file's path
 * from the CA's thumbprint, so removal finds what installation wrote when given the same caDir.
 * Without asRoot they only hand back shell lines.
 */
#include "wyd_acx_svr_v3/tls/system_trust.h"

#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "wyd_acx/src/log.h"
#include "wyd_acx_svr_v3/tls/child_process.h"
#include "xcore/file.h"
#include "xopl/owners.h"

namespace {

// Rebuilding the store rehashes every CA of the machine: give it time.
constexpr int kUpdateTimeoutMs = 120000;

// Returns an empty string when der does not parse or cannot be written, which InstallSystemTrust
// takes as a bad chain.
std::string Pem(const CertDer& der) {
  const unsigned char* p = der.data();
  X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (cert == nullptr || bio == nullptr || PEM_write_bio_X509(bio.get(), cert.get()) != 1)
    return "";
  BUF_MEM* mem = nullptr;
  // mem still belongs to bio, so the text is copied out before bio is freed on return.
  BIO_get_mem_ptr(bio.get(), &mem);
  return std::string(mem->data, mem->length);
}

int32_t UpdateStore() {
  std::string output;
  int32_t status = RunProgram({"update-ca-certificates"}, {}, kUpdateTimeoutMs, &output);
  if (status == 0) return 0;
  wyd_acx_logError("update-ca-certificates failed (%d): %s\n", status, output.c_str());
  return 2;
}

}  // namespace

// The thumbprint gives each CA its own file, and update-ca-certificates takes up only names ending
// in .crt.
std::string SystemCaPath(const std::string& caDir, const CertDer& der) {
  return caDir + "/wyd_acx-" + Thumbprint(der) + ".crt";
}

int32_t InstallSystemTrust(const std::string& caDir, bool asRoot, std::string* commands) {
  commands->clear();
  std::vector<CertDer> chain;
  if (ReadChainFile(&chain) < 0) return 1;
  // The last certificate of the chain is taken as the CA.
  const CertDer& ca = chain.back();
  std::string path = SystemCaPath(caDir, ca), pem = Pem(ca);
  if (pem.empty()) return 1;
  // The quoted 'EOF' keeps the shell from expanding the text, and PEM ends in a line break, so the
  // closing EOF stands on its own line.
  if (!asRoot) {
    *commands = "sudo tee " + path + " >/dev/null <<'EOF'\n" + pem +
                "EOF\n"
                "sudo update-ca-certificates\n";
    return 0;
  }
  if (xcore_file_save(path.c_str(), reinterpret_cast<const uint8_t*>(pem.data()), pem.size(),
                      0644) != 0) {
    wyd_acx_logError("%s cannot be written\n", path.c_str());
    return 2;
  }
  return UpdateStore();
}

int32_t RemoveSystemTrust(const std::string& caDir, const CertDer& der, bool asRoot,
                          std::string* commands) {
  commands->clear();
  std::string path = SystemCaPath(caDir, der);
  // Leaving commands empty tells the caller that there is nothing to run.
  if (::access(path.c_str(), F_OK) != 0) return 0;
  if (!asRoot) {
    *commands = "sudo rm " + path + "\nsudo update-ca-certificates\n";
    return 0;
  }
  if (::unlink(path.c_str()) != 0) {
    wyd_acx_logError("%s cannot be removed: %s\n", path.c_str(), std::strerror(errno));
    return 2;
  }
  return UpdateStore();
}
