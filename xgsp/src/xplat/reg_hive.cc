/*
 * Keeps a registry tree in memory and finds, creates and deletes its keys by backslash-separated
 * path. RegHive cuts a path with Split and walks down from its root one RegKey at a time; each
 * step searches a map under the name folded by xplat_reg_foldName, while the spelling to show
 * stays in the key or value itself. The maps sort by folded name, so listings pass through
 * InOrder, which restores the order of creation from the slots' numbers. Returned pointers belong
 * to the tree and end with the entry they point to.
 */
#include "xplat/reg_hive.h"

#include <algorithm>
#include <utility>

namespace {

// Simple upper-case mapping of the scripts registry names use in practice.
char32_t Upper(char32_t c) {
  if (c < 0x80) return c >= 'a' && c <= 'z' ? c - 0x20 : c;
  // In these blocks a capital lies 0x20 below its small letter. U+00F7 is the division sign, and
  // final sigma has no capital at that distance, so both are kept out.
  if ((c >= 0xE0 && c <= 0xFE && c != 0xF7) || (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2) ||
      (c >= 0x430 && c <= 0x44F) || (c >= 0xFF41 && c <= 0xFF5A)) {
    return c - 0x20;
  }
  if (c == 0xFF) return 0x178;
  if (c == 0x3C2) return 0x3A3;  // final sigma
  if (c >= 0x450 && c <= 0x45F) return c - 0x50;
  // Capitals are the even code points here: 0x101 becomes 0x100.
  if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return c & ~char32_t{1};
  // Here the capitals are the odd ones: 0x13A becomes 0x139.
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c : c - 1;
  return c;
}

// Encodes up to U+FFFF, which covers what the two- and three-byte branches of xplat_reg_foldName
// decode. For example 0x416 becomes 0xD0 0x96.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// The result points into the map's own nodes, so it holds until an entry is erased.
template <typename Map>
auto InOrder(const Map& map) {
  std::vector<const typename Map::mapped_type*> slots;
  slots.reserve(map.size());
  for (const auto& entry : map) slots.push_back(&entry.second);
  std::sort(slots.begin(), slots.end(), [](auto* a, auto* b) { return a->order < b->order; });
  return slots;
}

// Splits a path at backslashes; false for an empty component.
bool Split(std::string_view path, std::vector<std::string_view>* parts) {
  parts->clear();
  if (path.empty()) return true;
  for (;;) {
    size_t cut = path.find('\\');
    std::string_view part = path.substr(0, cut);
    // Also catches a trailing backslash: "A\" leaves an empty rest after the first cut.
    if (part.empty()) return false;
    parts->push_back(part);
    if (cut == std::string_view::npos) return true;
    path.remove_prefix(cut + 1);
  }
}

}  // namespace

std::string xplat_reg_foldName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    auto b = static_cast<unsigned char>(name[i]);
    // Only the two- and three-byte forms hold letters with a case mapping here;
    // everything else is copied byte for byte.
    if ((b & 0xE0) == 0xC0 && i + 1 < name.size()) {
      char32_t c = ((b & 0x1F) << 6) | (name[i + 1] & 0x3F);
      AppendUtf8(out, Upper(c));
      i += 2;
    } else if ((b & 0xF0) == 0xE0 && i + 2 < name.size()) {
      char32_t c = ((b & 0x0F) << 12) | ((name[i + 1] & 0x3F) << 6) | (name[i + 2] & 0x3F);
      AppendUtf8(out, Upper(c));
      i += 3;
    } else {
      // The bytes of a four-byte sequence pass through here one at a time, unchanged.
      out.push_back(static_cast<char>(b < 0x80 ? Upper(b) : b));
      i += 1;
    }
  }
  return out;
}

const RegKey* RegKey::Subkey(std::string_view name) const {
  auto it = subkeys_.find(xplat_reg_foldName(name));
  return it == subkeys_.end() ? nullptr : it->second.item.get();
}

RegKey* RegKey::Subkey(std::string_view name) {
  return const_cast<RegKey*>(std::as_const(*this).Subkey(name));
}

std::vector<const RegKey*> RegKey::Subkeys() const {
  std::vector<const RegKey*> keys;
  for (auto* slot : InOrder(subkeys_)) keys.push_back(slot->item.get());
  return keys;
}

const RegValue* RegKey::Value(std::string_view name) const {
  auto it = values_.find(xplat_reg_foldName(name));
  return it == values_.end() ? nullptr : &it->second.item;
}

std::vector<const RegValue*> RegKey::Values() const {
  std::vector<const RegValue*> values;
  for (auto* slot : InOrder(values_)) values.push_back(&slot->item);
  return values;
}

RegKey* RegKey::CreateSubkey(std::string_view name) {
  auto [it, added] = subkeys_.try_emplace(xplat_reg_foldName(name));
  // An existing key is returned untouched, with its spelling and position.
  if (added) it->second = {nextOrder_++, std::make_unique<RegKey>(std::string(name))};
  return it->second.item.get();
}

// The slot owns its key, so the whole subtree is destroyed with it.
void RegKey::DeleteSubkey(std::string_view name) {
  subkeys_.erase(xplat_reg_foldName(name));
}

void RegKey::SetValue(RegValue value) {
  auto [it, added] = values_.try_emplace(xplat_reg_foldName(value.name));
  if (added) {
    it->second = {nextOrder_++, std::move(value)};
  } else {
    // A later file replaces the data but the value keeps its first spelling.
    it->second.item.type = value.type;
    it->second.item.data = std::move(value.data);
  }
}

void RegKey::DeleteValue(std::string_view name) {
  values_.erase(xplat_reg_foldName(name));
}

const RegKey* RegHive::Find(std::string_view path) const {
  std::vector<std::string_view> parts;
  if (!Split(path, &parts)) return nullptr;
  const RegKey* key = &root_;
  for (auto part : parts) {
    key = key->Subkey(part);
    if (key == nullptr) return nullptr;
  }
  return key;
}

RegKey* RegHive::Create(std::string_view path) {
  std::vector<std::string_view> parts;
  // Checked before the first key is made, so a refused path leaves the tree as it was.
  if (!Split(path, &parts) || parts.size() > XPLAT_REG_MAX_DEPTH) return nullptr;
  RegKey* key = &root_;
  for (auto part : parts) key = key->CreateSubkey(part);
  return key;
}

bool RegHive::Delete(std::string_view path) {
  std::vector<std::string_view> parts;
  // An empty path names the root, which cannot be deleted.
  if (!Split(path, &parts) || parts.empty()) return false;
  std::string_view last = parts.back();
  parts.pop_back();
  RegKey* parent = &root_;
  for (auto part : parts) {
    parent = parent->Subkey(part);
    if (parent == nullptr) return false;
  }
  if (parent->Subkey(last) == nullptr) return false;
  parent->DeleteSubkey(last);
  return true;
}
