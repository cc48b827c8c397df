#include "wyd_acx_svr_v3/method_fields.h"

#include <set>

// Verification, field and utility methods.

char* FilledField(const ParamList* fields, const char* name) {
  const char* value = paramlist_find(fields, name);
  if (value == nullptr || *value == '\0') return nullptr;
  // The list owns its values as heap texts; the handlers' in-place mapping
  // changes them, as the decoding does.
  return const_cast<char*>(value);
}

namespace {

// The service thread alone reads and writes it.
std::set<std::string>& PickedPaths() {
  static std::set<std::string> paths;
  return paths;
}

}  // namespace

void RememberPickedPath(const std::string& path) {
  PickedPaths().insert(path);
}

bool WasPicked(const std::string& path) {
  return PickedPaths().count(path) != 0;
}
