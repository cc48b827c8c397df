// Registry files: any bytes load what they can without crashing or hanging,
// and the hive they leave can be walked and searched.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "xplat/reg_file.h"
#include "xplat/reg_hive.h"

namespace {

size_t Walk(const RegKey& key, size_t depth) {
  size_t n = key.Values().size();
  for (const RegKey* sub : key.Subkeys()) {
    if (key.Subkey(sub->name()) != sub) __builtin_trap();  // every name finds its own key
    n += depth < 64 ? Walk(*sub, depth + 1) : 1;
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  RegHive hive;
  xplat_reg_applyFile(bytes, "fuzz.reg", hive);
  // The same bytes behind the header line, so the fuzzer need not find it first.
  xplat_reg_applyFile("Windows Registry Editor Version 5.00\n" + std::string(bytes), "fuzz.reg",
                      hive);
  Walk(hive.root(), 0);
  hive.Find(bytes.substr(0, 300));
  return 0;
}
