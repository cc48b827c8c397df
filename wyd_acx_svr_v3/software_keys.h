// The software store's keys at the service's start: which protection is in
// force, and plain keys of an older data home encrypted in place.
#pragma once

// Logs the protection in force and encrypts plain keys (each failure
// reported; such a key stays usable and is tried again at the next start).
// desktop: the desktop's unlock prompt may open for a locked keyring.
void PrepareSoftwareKeys(bool desktop);
