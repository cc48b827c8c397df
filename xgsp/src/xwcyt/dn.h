// DN texts as CryptoAPI writes them: "attr=value" items separated by "," or
// ", ". An item ends at the last comma before the next "=", so a value may
// hold commas but no "=".
#pragma once

#include <cstdint>

#include "xcore/list.h"

// Appends each item to list; returns the number of items.
int32_t xwcyt_dn_split(const char* dnText, StringList* list);
// Appends the value of each item whose attribute is exactly attrName; returns
// their number.
int32_t xwcyt_dn_getValues(const char* dnText, const char* attrName, StringList* list);
// 0 when both texts hold the same items in any order, else -1.
int32_t xwcyt_dn_compare(const char* dnA, const char* dnB);
// xwcyt_dn_compare of two ANSI texts, compared in UTF-8.
int32_t xwcyt_cert_compareDn(const char* dnA, const char* dnB);
