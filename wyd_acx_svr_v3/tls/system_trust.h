// The system CA store (update-ca-certificates), which curl, OpenSSL and
// other command-line clients read; browsers on Linux do not. Only root
// changes it; for anyone else the commands to run as root are handed back.
#pragma once

#include <cstdint>
#include <string>

#include "wyd_acx_svr_v3/tls/chain_text.h"

inline constexpr char TRUST_SYSTEM_CA_DIR[] = "/usr/local/share/ca-certificates";

// caDir + "/wyd_acx-" + thumbprint + ".crt".
std::string SystemCaPath(const std::string& caDir, const CertDer& der);

// Puts the CA of tls/chain.txt into the system store. asRoot: writes it as
// PEM to SystemCaPath (mode 0644) and runs update-ca-certificates. Otherwise
// changes nothing and sets *commands to shell lines that do the same under
// sudo. 0 done (or commands given), 1 the chain text is bad, 2 the file or
// the update failed (logged).
int32_t InstallSystemTrust(const std::string& caDir, bool asRoot, std::string* commands);

// Takes der out of the system store when its file is there. asRoot: removes
// the file and runs update-ca-certificates; otherwise sets *commands to the
// lines that do it under sudo. 0 done, nothing to do or commands given; 2
// failed (logged).
int32_t RemoveSystemTrust(const std::string& caDir, const CertDer& der, bool asRoot,
                          std::string* commands);
