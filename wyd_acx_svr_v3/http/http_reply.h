// The reply bytes: status line, the fixed headers, Content-Length last, body.
#pragma once

#include <cstdint>
#include <string>

#include "xnet/bytechain.h"

// Serialises the closed reply body with status 200; the preflight adds the
// private-network and max-age headers. The head is built in head. Returns the
// text to write, or a negative code when the reply cannot be serialised.
int32_t BuildReply(const ByteChain* body, bool preflight, ByteChain* head, std::string* out);
