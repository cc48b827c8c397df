// OpenSSL's start for the service: its SSL error texts and the SM2 method.
#pragma once

// Starts the crypto library once per process; later calls do nothing.
void InitCryptoLibrary();
