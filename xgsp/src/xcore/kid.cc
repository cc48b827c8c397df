#include "xcore/kid.h"

#include <strings.h>

int32_t xcore_keyAlgFromName(const char* name) {
  if (name == nullptr || *name == '\0') return XCORE_KID_ANYKEY;
  if (strcasecmp(name, "RSA") == 0) return XCORE_KID_RSA;
  if (strcasecmp(name, "SM2") == 0) return XCORE_KID_SM2;
  return XCORE_ERR_KEYALG_NAME;
}
