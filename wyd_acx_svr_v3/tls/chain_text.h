// The CA chain of the HTTPS identity as chain text, the form the trust checks
// read: "<certChainCount>n</certChainCount>" then, for i from 0 to n - 1,
// "<certChaini>" Base64 DER "</certChaini>". The thumbprint list is computed
// from it: SHA-1 of each certificate, 40 lower-case hex digits, joined by ":".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The chain text file, relative to the data home.
inline constexpr char TLS_CHAIN_FILE[] = "tls/chain.txt";

// Largest DER of one chain certificate, and most certificates in a chain.
inline constexpr size_t CHAIN_MAX_CERT_DER = 4096;
inline constexpr int32_t CHAIN_MAX_COUNT = 16;

using CertDer = std::vector<uint8_t>;

// The chain text of the certificates, in order.
std::string MakeChainText(const std::vector<CertDer>& chain);

// Reads chain text into *chain (cleared first): returns the count of
// certificates (at least 1), or -1 when a tag is missing or out of order, the
// count is not in 1..CHAIN_MAX_COUNT, or an entry is empty, not Base64, longer
// than CHAIN_MAX_CERT_DER or not exactly one X.509 certificate.
int32_t ReadChainText(std::string_view text, std::vector<CertDer>* chain);

// Reads the data home's chain file as ReadChainText does; -1 also when the
// file is missing or unreadable.
int32_t ReadChainFile(std::vector<CertDer>* chain);

// SHA-1 of der as 40 lower-case hex digits.
std::string Thumbprint(const CertDer& der);

// The thumbprints of the chain joined by ":".
std::string ThumbprintList(const std::vector<CertDer>& chain);
