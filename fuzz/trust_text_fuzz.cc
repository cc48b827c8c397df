// The trust repair's readers: chain text and profiles.ini. Any bytes are read
// without crashing; what a chain text gives is written and read back the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "wyd_acx_svr_v3/tls/chain_text.h"
#include "wyd_acx_svr_v3/tls/firefox_profiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<CertDer> chain;
  int32_t n = ReadChainText(text, &chain);
  if (n != -1 && (n < 1 || static_cast<size_t>(n) != chain.size())) __builtin_trap();
  if (n > 0) {
    std::vector<CertDer> again;
    if (ReadChainText(MakeChainText(chain), &again) != n || again != chain) __builtin_trap();
    if (ThumbprintList(chain).size() != 41 * chain.size() - 1) __builtin_trap();
  }
  for (const std::string& folder : ReadProfilesIni(text, "/ff")) {
    if (folder.empty() || folder.find('\n') != std::string::npos) __builtin_trap();
  }
  return 0;
}
