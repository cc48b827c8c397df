// Finding signing certificates: in the current user's system stores and in the
// key containers of CSPs. keyAlg is 201, 210, or <= 0 for any key algorithm.
// list points to a PtrList pointer (release function xwcyt_cert_release),
// created with the first certificate appended.
#pragma once

#include <cstdint>

#include "xcore/list.h"
#include "xplat/capi.h"

// The number of certificates appended; 0 (with a report) for a store that
// cannot be opened.
int32_t xwcyt_certstore_findBySysStore(const char* storeName, int32_t keyAlg, PtrList** list);
// The sum over every store of the store list ("MY").
int32_t xwcyt_certstore_findAll(int32_t keyAlg, PtrList** list);
void xwcyt_certstore_resetStores();

// Searches every installed CSP whose name contains one of the ":"-separated
// providerNames and not "Microsoft ", with usage 1.
int32_t xwcyt_keycontainer_fuzzyFind(const char* providerNames, int32_t keyAlg, PtrList** list);
// usage 0 takes every certificate, 1 signing certificates only. A certificate
// taken receives private property 0x8000 (the CSP's name) and 0x8001 (the
// container's name). XWCYT_ERR_ACQUIRECONTEXT when the CSP cannot be opened,
// XWCYT_ERR_ENUMCONTAINERS when its containers cannot be listed.
int32_t xwcyt_keycontainer_findInProvider(const char* providerName, int32_t keyAlg, int32_t usage,
                                          PtrList** list);

// The element that is cert or the same certificate (issuer and serial number).
PCCERT_CONTEXT xwcyt_certlist_find(const PtrList* list, PCCERT_CONTEXT cert);
