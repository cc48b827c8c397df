// The providers registered in the registry under
// SOFTWARE\Microsoft\Cryptography\Defaults\Provider\<name> with a "Type" value.
#pragma once

#include <string>
#include <vector>

#include "xplat/capi.h"

namespace capi {

struct RegisteredProvider {
  std::string name;
  DWORD type;
};

// In registry order; a key without a readable numeric "Type" is left out.
std::vector<RegisteredProvider> RegisteredProviders();

}  // namespace capi
