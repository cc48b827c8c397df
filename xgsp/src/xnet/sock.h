// Socket functions of the request service over POSIX sockets. Failing calls
// leave errno as the thread's last platform error (xcore/lasterror.h).
#pragma once

#include <cstdint>

#include "xnet/bytechain.h"

inline constexpr int32_t XNET_ERR_STARTUP = -180001;
inline constexpr int32_t XNET_ERR_WOULDBLOCK = -180013;
inline constexpr int32_t XNET_ERR_RECV = -180015;
inline constexpr int32_t XNET_ERR_SEND = -180016;
inline constexpr int32_t XNET_ERR_NONBLOCK = -180018;
inline constexpr int32_t XNET_ERR_POLL = -180019;
inline constexpr int32_t XNET_ERR_ACCEPT = -180020;

// Nothing to start on POSIX: always 0.
int32_t xnet_startup();
// Makes the socket non-blocking: 0, or XNET_ERR_NONBLOCK (reported to the log).
int32_t xnet_setNonBlocking(int socket);

// Drains the non-blocking socket into the chain until a read comes back
// short (all that was waiting is taken) or it would block, appending after
// its last used byte in large vectored reads (adding nodes as the data needs
// them). Returns the count read, 0 once the peer has closed (bytes read
// before stay in the chain), XNET_ERR_WOULDBLOCK when nothing was available,
// XNET_ERR_RECV on failure (reported to the log), XCORE_ERR_ARG for a
// negative socket or a null chain. Any node of the chain may be passed: the
// walk to the first free space starts there.
int32_t xnet_recv(int socket, ByteChain* chain);
// xnet_recv that reads at most limit bytes in this call.
int32_t xnet_recvAtMost(int socket, ByteChain* chain, int32_t limit);

// Sends text until all length bytes are written or the socket would block;
// the caller keeps text. Returns the count sent, XNET_ERR_WOULDBLOCK when
// nothing could be sent, XNET_ERR_SEND on failure (reported to the log),
// XCORE_ERR_ARG for a socket below 1, a null text or a length below 1.
int32_t xnet_sendAll(int32_t length, int socket, const char* text);

// Waits up to timeoutMs (-1: without limit) for the socket to become readable
// (writable when forWrite). Returns 1 when ready (or in error: the next call
// reports it), 0 on timeout, XNET_ERR_POLL on failure.
int32_t xnet_waitReady(int socket, bool forWrite, int32_t timeoutMs);

// Writes "WSA error <last platform error> from <apiName>" to the library log.
void xnet_reportWsaError(const char* apiName);
