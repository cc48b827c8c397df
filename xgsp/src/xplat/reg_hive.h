// An in-memory registry tree standing in for HKEY_LOCAL_MACHINE.
//
// Names are UTF-8 and compare without regard to letter case, as on Windows
// (ASCII, Latin-1, Latin Extended-A, Greek, Cyrillic and full-width Latin
// letters; other characters compare as they are). A key keeps the spelling of
// its first appearance. Subkeys and values enumerate in order of first
// appearance; a deleted and re-created key goes to the end.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Value types, numbered as Windows numbers them.
inline constexpr uint32_t XPLAT_REG_NONE = 0;
inline constexpr uint32_t XPLAT_REG_SZ = 1;
inline constexpr uint32_t XPLAT_REG_EXPAND_SZ = 2;
inline constexpr uint32_t XPLAT_REG_BINARY = 3;
inline constexpr uint32_t XPLAT_REG_DWORD = 4;
inline constexpr uint32_t XPLAT_REG_MULTI_SZ = 7;
inline constexpr uint32_t XPLAT_REG_QWORD = 11;

// Deeper keys are refused, as Windows refuses them.
inline constexpr size_t XPLAT_REG_MAX_DEPTH = 512;

struct RegValue {
  std::string name;  // "" is the key's default value
  uint32_t type = XPLAT_REG_NONE;
  // The data as Windows stores it: REG_SZ is UTF-16 (machine byte order) with
  // its terminator, REG_DWORD four bytes little-endian, hex: values as written.
  std::vector<uint8_t> data;
};

class RegKey {
 public:
  explicit RegKey(std::string name) : name_(std::move(name)) {}

  const std::string& name() const { return name_; }
  const RegKey* Subkey(std::string_view name) const;
  RegKey* Subkey(std::string_view name);
  std::vector<const RegKey*> Subkeys() const;
  const RegValue* Value(std::string_view name) const;
  std::vector<const RegValue*> Values() const;

  RegKey* CreateSubkey(std::string_view name);
  void DeleteSubkey(std::string_view name);
  void SetValue(RegValue value);
  void DeleteValue(std::string_view name);

 private:
  template <typename T>
  struct Slot {
    uint64_t order;
    T item;
  };
  std::string name_;
  uint64_t nextOrder_ = 0;
  std::map<std::string, Slot<std::unique_ptr<RegKey>>> subkeys_;  // by folded name
  std::map<std::string, Slot<RegValue>> values_;
};

class RegHive {
 public:
  RegHive() : root_("HKEY_LOCAL_MACHINE") {}

  const RegKey& root() const { return root_; }
  // path is backslash-separated below the root; "" is the root. Null when a
  // component is missing or empty.
  const RegKey* Find(std::string_view path) const;
  // Creates every missing component; null for an empty component or a path
  // deeper than XPLAT_REG_MAX_DEPTH.
  RegKey* Create(std::string_view path);
  // Removes the key and everything below it; false when it did not exist.
  bool Delete(std::string_view path);

 private:
  RegKey root_;
};

// The name with letters folded to upper case, as keys and values compare.
std::string xplat_reg_foldName(std::string_view name);
