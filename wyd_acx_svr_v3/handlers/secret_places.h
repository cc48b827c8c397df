// The places a page may never read, whatever the user answers: the data home
// and the user's known secret stores. One list, documented here:
//   the data home (its keys and the key store password),
//   ~/.ssh, ~/.gnupg (and $GNUPGHOME), ~/.pki (the NSS databases),
//   the Firefox folders (packaged, snap, flatpak) and every profile they list,
//   SoftHSM's token folder (directories.tokendir of $SOFTHSM2_CONF or
//   /etc/softhsm/softhsm2.conf, else /var/lib/softhsm/tokens),
//   the software SKF token's home ($SKF_SOFT_HOME, else
//   $XDG_DATA_HOME/skf_soft or ~/.local/share/skf_soft).
#pragma once

#include <string>
#include <vector>

// The real paths (symlinks resolved) of the refused places that exist now.
std::vector<std::string> SecretPlaces();

// True when real (a real path) is one of SecretPlaces or lies inside one.
bool InSecretPlace(const std::string& real);
