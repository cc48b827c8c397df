// `wyd_acx_svr_v3 --headless`: the request service alone, in the foreground,
// over TLS when CheckServerCert gives 1 (else plain HTTP, with the reason on
// stderr when an identity is there but refused), on the ports of WYD_ACX_PORTS (8019,8020 by
// default). It prints one line once it listens; SIGINT and SIGTERM stop it orderly.
#pragma once

// Returns 1 when the data home cannot be made; otherwise serves until stopped
// and cleans up: 0 after a stop, 1 when the service could not start (the
// reason printed to stderr).
int RunHeadless(int argc, char** argv);
