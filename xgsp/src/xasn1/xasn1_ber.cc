#include "xasn1/xasn1_ber.h"

#include <cstring>
#include <vector>

#include "xasn1/xasn1_cursor.h"
#include "xcore/codes.h"
#include "xcore/log.h"
#include "xcore/memory.h"

namespace {

constexpr uint8_t kConstructed = 0x20;
constexpr uint8_t kTagNumberBits = 0x1F;
constexpr uint8_t kIndefinite = 0x80;
constexpr uint8_t kEndOfContents = 0x00;
constexpr int32_t kShortHeader = 2;  // a tag and one length octet; also the end-of-contents
constexpr size_t kMaxHeader = 6;     // a tag, 0x84 and four length octets
constexpr int64_t kMaxOut = 0x7FFFFFFF;

// Universal string and time types, which BER may split into segments, as a
// set of tag numbers: BIT STRING 3, OCTET STRING 4, ObjectDescriptor 7,
// UTF8String 12, the character strings and times 18 to 28, BMPString 30.
constexpr uint32_t kStringTypes =
    (1u << 3) | (1u << 4) | (1u << 7) | (1u << 12) | (0x7FFu << 18) | (1u << 30);

bool IsStringType(uint8_t tag) {
  uint8_t number = tag & kTagNumberBits;
  return (tag & ~(kConstructed | kTagNumberBits)) == 0 && ((kStringTypes >> number) & 1u) != 0;
}

// The element at the front of the input, header read.
struct Header {
  uint8_t tag;
  bool indefinite;       // then the input stands at its content
  xasn1_cursor element;  // definite: the complete TLV, the input after it
  int32_t headerLen;     // definite: its tag and length octets
};

xasn1_cursor ContentOf(const Header& h) {
  return {h.element.data + h.headerLen, h.element.len - h.headerLen};
}

// Reads the header of the next element; a definite element is taken whole
// (the cursor checks its length against the bytes left).
int32_t ReadHeader(xasn1_cursor* in, Header* h) {
  int32_t tag = xasn1_cursor_peekTag(in);
  if (tag < 0) return XASN1_ERR_LENGTH;
  if (tag == kEndOfContents || (tag & kTagNumberBits) == kTagNumberBits) return XASN1_ERR_TAG;
  if (in->len >= kShortHeader && in->data[1] == kIndefinite) {
    if ((tag & kConstructed) == 0) return XASN1_ERR_LENGTH;
    h->tag = static_cast<uint8_t>(tag);
    h->indefinite = true;
    in->data += kShortHeader;
    in->len -= kShortHeader;
    return 0;
  }
  h->indefinite = false;
  return xasn1_cursor_getAnyElement(in, &h->element, &h->tag, &h->headerLen);
}

// Whether the content ends here: for a definite element when nothing is left,
// for an indefinite one at the end-of-contents octets, which are taken.
// -210003 for an indefinite content that runs out or a malformed end.
int32_t AtEnd(xasn1_cursor* in, bool indefinite, bool* end) {
  *end = false;
  if (!indefinite) {
    *end = in->len == 0;
    return 0;
  }
  if (in->len == 0) return XASN1_ERR_LENGTH;
  if (in->data[0] != kEndOfContents) return 0;
  if (in->len < kShortHeader || in->data[1] != 0) return XASN1_ERR_LENGTH;
  in->data += kShortHeader;
  in->len -= kShortHeader;
  *end = true;
  return 0;
}

// Minimal tag and length octets for len content bytes into h (kMaxHeader);
// their count.
size_t EncodeHeader(uint8_t tag, size_t len, uint8_t* h) {
  h[0] = tag;
  if (len < 0x80) {
    h[1] = static_cast<uint8_t>(len);
    return kShortHeader;
  }
  size_t n = 0;
  for (size_t v = len; v != 0; v >>= 8) ++n;
  h[1] = static_cast<uint8_t>(0x80 + n);
  for (size_t i = 0; i < n; ++i) h[2 + i] = static_cast<uint8_t>(len >> (8 * (n - 1 - i)));
  return 2 + n;
}

// What a constructed BIT STRING's segments have given so far.
struct BitState {
  int32_t unused = 0;  // unused bits of the last segment read
};

// Walks the elements; writes their DER only when told to (else it only
// finds whether anything would change).
class Converter {
 public:
  Converter(bool write, int64_t limit) : write_(write), limit_(limit) {
    if (write_) out_.reserve(static_cast<size_t>(limit / 2));
  }

  // 0, or the first code; *changed when the DER differs from the input.
  int32_t Run(xasn1_cursor in, bool* changed) {
    while (in.len > 0)
      if (int32_t rc = Element(&in, 1, changed); rc != 0) return rc;
    return 0;
  }
  std::vector<uint8_t>& out() { return out_; }

 private:
  int32_t Append(const uint8_t* data, size_t len) {
    if (!write_) return 0;
    if (static_cast<int64_t>(out_.size() + len) > limit_) return XASN1_ERR_LENGTH;
    out_.insert(out_.end(), data, data + len);
    return 0;
  }
  int32_t Append(const xasn1_cursor& c) { return Append(c.data, static_cast<size_t>(c.len)); }

  // Room for the header of an element whose content follows; its position.
  int32_t Open(size_t* at) {
    *at = out_.size();
    static const uint8_t kRoom[kMaxHeader] = {};
    return Append(kRoom, kMaxHeader);
  }
  // Puts header (headerLen octets) before the content written since Open.
  void Close(size_t at, const uint8_t* header, size_t headerLen) {
    if (!write_) return;
    size_t contentLen = out_.size() - at - kMaxHeader;
    std::memmove(out_.data() + at + headerLen, out_.data() + at + kMaxHeader, contentLen);
    std::memcpy(out_.data() + at, header, headerLen);
    out_.resize(at + headerLen + contentLen);
  }
  void CloseMinimal(size_t at, uint8_t tag) {
    if (!write_) return;
    uint8_t header[kMaxHeader];
    Close(at, header, EncodeHeader(tag, out_.size() - at - kMaxHeader, header));
  }

  // Converts the next element, at nesting level depth; *changed is set when
  // its DER differs from its bytes.
  int32_t Element(xasn1_cursor* in, int32_t depth, bool* changed) {
    Header h{};
    if (int32_t rc = ReadHeader(in, &h); rc != 0) return rc;
    if ((h.tag & kConstructed) == 0) return Append(h.element);
    if (depth > XASN1_BER_MAX_DEPTH) return XASN1_ERR_DEPTH;
    if (IsStringType(h.tag)) {
      *changed = true;
      return JoinString(in, h, depth);
    }
    xasn1_cursor content = h.indefinite ? xasn1_cursor{} : ContentOf(h);
    xasn1_cursor* source = h.indefinite ? in : &content;
    size_t at = 0;
    if (int32_t rc = Open(&at); rc != 0) return rc;
    bool below = false;
    for (bool end = false;;) {
      if (int32_t rc = AtEnd(source, h.indefinite, &end); rc != 0) return rc;
      if (end) break;
      if (int32_t rc = Element(source, depth + 1, &below); rc != 0) return rc;
    }
    if (!h.indefinite && !below) {
      // Nothing changed below: the content written is the content read, and
      // the element keeps its own length octets.
      Close(at, h.element.data, static_cast<size_t>(h.headerLen));
      return 0;
    }
    *changed = true;
    CloseMinimal(at, h.tag);
    return 0;
  }

  // A constructed string as the primitive string of its segments' content.
  int32_t JoinString(xasn1_cursor* in, const Header& h, int32_t depth) {
    const uint8_t primitive = static_cast<uint8_t>(h.tag & ~kConstructed);
    const bool bits = primitive == XASN1_BIT_STRING;
    size_t at = 0;
    if (int32_t rc = Open(&at); rc != 0) return rc;
    static const uint8_t kNoUnusedBits = 0;
    if (bits) {
      if (int32_t rc = Append(&kNoUnusedBits, 1); rc != 0) return rc;
    }
    xasn1_cursor content = h.indefinite ? xasn1_cursor{} : ContentOf(h);
    BitState state;
    if (int32_t rc =
            Segments(h.indefinite ? in : &content, h.indefinite, primitive, depth + 1, &state);
        rc != 0)
      return rc;
    if (bits && write_) out_[at + kMaxHeader] = static_cast<uint8_t>(state.unused);
    CloseMinimal(at, primitive);
    return 0;
  }

  // Appends the content of the segments up to the end of a constructed
  // string: primitive strings of type primitive, or constructed ones of the
  // same type holding more.
  int32_t Segments(xasn1_cursor* in, bool indefinite, uint8_t primitive, int32_t depth,
                   BitState* state) {
    for (bool end = false;;) {
      if (int32_t rc = AtEnd(in, indefinite, &end); rc != 0) return rc;
      if (end) return 0;
      Header s{};
      if (int32_t rc = ReadHeader(in, &s); rc != 0) return rc;
      if ((s.tag & ~kConstructed) != primitive) return XASN1_ERR_TAG;
      if ((s.tag & kConstructed) != 0) {
        if (depth > XASN1_BER_MAX_DEPTH) return XASN1_ERR_DEPTH;
        xasn1_cursor content = s.indefinite ? xasn1_cursor{} : ContentOf(s);
        if (int32_t rc =
                Segments(s.indefinite ? in : &content, s.indefinite, primitive, depth + 1, state);
            rc != 0)
          return rc;
        continue;
      }
      xasn1_cursor value = ContentOf(s);
      if (primitive == XASN1_BIT_STRING) {
        // Only the last segment may leave bits unused.
        xasn1_cursor segment = s.element;
        int32_t unused = 0;
        if (state->unused != 0) return XASN1_ERR_VALUE;
        if (int32_t rc = xasn1_cursor_getBitString(&segment, &value, &unused); rc != 0) return rc;
        state->unused = unused;
      }
      if (int32_t rc = Append(value); rc != 0) return rc;
    }
  }

  const bool write_;
  const int64_t limit_;
  std::vector<uint8_t> out_;
};

// The bound of the output for len input bytes. DER is about as long as the
// BER it comes from (closing an indefinite length trades its two octets and
// the end-of-contents for at most six); twice the input, and room for the
// headers of the open elements, bound what any input can make.
int64_t OutputLimit(int32_t len) {
  int64_t limit =
      2 * static_cast<int64_t>(len) + static_cast<int64_t>(kMaxHeader) * (XASN1_BER_MAX_DEPTH + 2);
  return limit < kMaxOut ? limit : kMaxOut;
}

}  // namespace

int32_t xasn1_ber_needsConversion(const uint8_t* ber, int32_t len) {
  if (ber == nullptr || len <= 0) {
    XCORE_REPORT("%s arg %s is NULL or length 0", "xasn1_ber_needsConversion", "ber");
    return XCORE_ERR_ARG;
  }
  Converter walk(false, OutputLimit(len));
  bool changed = false;
  if (int32_t rc = walk.Run(xasn1_cursor_of(ber, len), &changed); rc != 0) {
    XCORE_REPORT("xasn1_ber_needsConversion error %d", rc);
    return rc;
  }
  return changed ? 1 : 0;
}

int32_t xasn1_ber_toDer(const uint8_t* ber, int32_t len, uint8_t** der) {
  if (ber == nullptr || len <= 0 || der == nullptr) {
    XCORE_REPORT("%s arg %s is NULL or length 0", "xasn1_ber_toDer",
                 der == nullptr ? "der" : "ber");
    return XCORE_ERR_ARG;
  }
  Converter converter(true, OutputLimit(len));
  bool changed = false;
  if (int32_t rc = converter.Run(xasn1_cursor_of(ber, len), &changed); rc != 0) {
    XCORE_REPORT("xasn1_ber_toDer error %d", rc);
    return rc;
  }
  std::vector<uint8_t>& out = converter.out();
  auto* copy = static_cast<uint8_t*>(xcore_malloc(out.size()));
  std::memcpy(copy, out.data(), out.size());
  *der = copy;
  return static_cast<int32_t>(out.size());
}
