// wyd_acx_svr_v3 cert: filling the software certificate store as a user would.
//
//   cert import FILE.p12 [--password-file FILE] [--csp NAME [--container NAME]]
//       without --csp: the RSA key goes into a new container of "Microsoft
//       Enhanced RSA and AES Cryptographic Provider" and the certificate into
//       the "MY" store, linked to that key; with --csp: key and certificate go
//       into a container of that registered CSP (the way for SM2 keys). The
//       password is asked on the terminal without echo unless a file gives it.
//   cert list
//       how the software keys are protected, then the certificates of the
//       "MY" store and of every CSP's key containers: subject, issuer, serial
//       number, validity, key type and where the key is
//   cert remove SERIAL
//       removes the certificates with that serial number (hexadecimal, as
//       listed) from the store and the key containers, with their keys
//   cert protect file|keyring
//       moves the secret that encrypts the software keys into a file of the
//       data home or into the desktop's keyring, re-encrypting every key
#pragma once

// argv holds the arguments after "cert". Returns the exit code: 0 done,
// 1 refused or failed (a message on stderr), 2 bad usage.
int RunCertCommand(int argc, char** argv);
