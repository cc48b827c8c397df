// The desktop's Secret Service (GNOME Keyring, KWallet, KeePassXC) through
// libsecret: the one item that holds a data home's key secret, found by the
// data home's path. Every call is bounded by a D-Bus timeout.
#pragma once

#include <string>

#include "xplat/key_secret.h"

enum class xplat_keyringAnswer {
  kAbsent,    // no session bus, or no Secret Service on it
  kLocked,    // the item or the default collection is locked (and no prompt opened it)
  kNotFound,  // the service answers and holds no item for the data home
  kDone,      // found (lookup), stored or removed
  kFailed,    // the service answered with an error (reported)
};

// Looks up the data home's secret into *out. With prompt, a locked item is
// unlocked through the desktop's own prompt first.
xplat_keyringAnswer xplat_keyring_lookup(const std::string& home, bool prompt,
                                         xplat_keyPassphrase* out);

// Stores secret as the data home's item in the default collection, replacing
// one there; a locked collection is unlocked first only with prompt.
xplat_keyringAnswer xplat_keyring_store(const std::string& home, bool prompt,
                                        const xplat_keyPassphrase& secret);

// Removes the data home's item.
xplat_keyringAnswer xplat_keyring_clear(const std::string& home);
