#include "wyd_acx_svr_v3/method_fields.h"

// Verification, field and utility methods.

char* FilledField(const ParamList* fields, const char* name) {
  const char* value = paramlist_find(fields, name);
  if (value == nullptr || *value == '\0') return nullptr;
  // The list owns its values as heap texts; the handlers' in-place mapping
  // changes them, as the decoding does.
  return const_cast<char*>(value);
}
