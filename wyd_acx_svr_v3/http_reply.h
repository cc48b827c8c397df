// The reply bytes: status line, the fixed headers, Content-Length last, body.
#pragma once

#include <cstdint>
#include <string>

#include "xnet/bytechain.h"

// Serialises the closed reply body with status 200; the preflight adds the
// private-network and max-age headers. The head is built in head. Sets *out
// to the text to write and returns 0, or a negative code when the reply cannot
// be serialised. The copies it makes of the body are wiped; *out, which may
// hold a signature, is the caller's to wipe once written.
int32_t BuildReply(const ByteChain* body, bool preflight, ByteChain* head, std::string* out);
