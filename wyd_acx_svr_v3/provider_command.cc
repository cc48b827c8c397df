/*
 * Registers, removes and lists PKCS#11 and SKF token modules for the command line, and offers the
 * same list to other code through RegisteredProviders. Add and Remove check their arguments, read
 * the user's provider file into entries, edit these and write the file back whole; whether a name
 * is taken is asked of the machine registry, not of that file. List gets names and paths from the
 * provider lookups and tries to load each module it has a path for. What differs between the two
 * kinds stands in kKinds, which the rest loops over.
 */
#include "wyd_acx_svr_v3/provider_command.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "wyd_acx/src/provider.h"
#include "xcore/file.h"
#include "xcore/memory.h"
#include "xcore/text.h"
#include "xplat/datahome.h"
#include "xplat/module.h"
#include "xplat/reg_file.h"
#include "xplat/registry.h"

namespace {

constexpr const char* kFileName = "providers.reg";
// One less than the slot, which leaves room for the terminating zero.
constexpr size_t kMaxName = WYD_PROVIDER_SLOT - 1;
constexpr size_t kMaxKeyPath = 254;

// What sets one kind of provider apart from the other. Entries point into kKinds and are compared
// by that address, so a Kind must not be copied.
struct Kind {
  const char* label;       // as the user sees it
  const char* option;      // of provider add
  const char* root;        // registry key of the providers
  const char* valueName;   // the module path value
  const char* entryPoint;  // a function every module of the kind exports
  // Fills the slots with provider names and returns their count; path then turns one name into its
  // module path, with a result of 0 or less when there is no usable one.
  int32_t (*names)(wyd_acx_slot*);
  int32_t (*path)(const char*, wyd_acx_slot);
};

// The order matters: RegisteredProviders takes kKinds[1] to be the SKF kind.
const Kind kKinds[] = {
    {"PKCS#11", "--pkcs11", WYD_PKCS11_PROVIDER_ROOT, WYD_PKCS11_PATH_VALUE, "C_GetFunctionList",
     wyd_acx_getPkcs11ProviderNamesByWow, wyd_acx_getPkcs11ProviderByWow},
    {"SKF", "--skf", WYD_SKF_PROVIDER_ROOT, WYD_SKF_PATH_VALUE, "SKF_EnumDev",
     wyd_acx_getSkfProviderNamesByWow, wyd_acx_getSkfProviderByWow},
};

// One section of the user's provider file: a registration or a deletion.
struct Entry {
  const Kind* kind;
  std::string name;  // UTF-8, as the file holds it
  std::string path;  // empty for a deletion
  bool removed;
};

int Fail(const std::string& message) {
  std::fprintf(stderr, "wyd_acx_svr_v3 provider: %s\n", message.c_str());
  return 1;
}

// The usage text: on stdout for --help (exit 0), on stderr after a mistake (exit 2).
int Usage(bool asked = false) {
  std::fprintf(asked ? stdout : stderr,
               "usage: wyd_acx_svr_v3 provider add --pkcs11|--skf NAME PATH\n"
               "       wyd_acx_svr_v3 provider remove NAME\n"
               "       wyd_acx_svr_v3 provider list\n");
  return asked ? 0 : 2;
}

// Compares by the registry's own folding, so that a name counts as taken or found here just when
// the folded names agree.
bool SameName(std::string_view a, std::string_view b) {
  return xplat_reg_foldName(a) == xplat_reg_foldName(b);
}

std::string KeyPath(const Kind& kind, const std::string& name) {
  return std::string(kind.root) + "\\" + name;
}

// Recovers the entries of the provider file; sections it did not write are dropped.
class EntryReader : public RegFileSink {
 public:
  explicit EntryReader(std::vector<Entry>& entries) : entries_(entries) {}
  // Makes an entry for a provider key and leaves its path empty until the path value follows.
  // Another key sets current_ to kNone, so that its values are passed over.
  void OnKey(std::string_view path) override { current_ = Match(path, false); }
  void OnDeleteKey(std::string_view path) override {
    // Records the deletion, so that Save writes it again. current_ is then reset, because a value
    // that follows does not belong to a deleted key.
    Match(path, true);
    current_ = kNone;
  }
  void OnValue(RegValue value) override {
    if (current_ == kNone || value.type != XPLAT_REG_SZ ||
        !SameName(value.name, entries_[current_].kind->valueName)) {
      return;
    }
    // The data is the file's: it may lack its terminator or have an odd length.
    std::string path;
    if (xplat_reg_valueText(value, &path)) entries_[current_].path = path;
  }
  void OnDeleteValue(std::string_view) override {}

 private:
  static constexpr size_t kNone = SIZE_MAX;

  // The index of the entry made for a provider key, or kNone for another key.
  size_t Match(std::string_view path, bool removed) {
    for (const Kind& kind : kKinds) {
      std::string_view root = kind.root;
      // The path must hold the root, a backslash and at least one character more. With a root of
      // 10 characters, a path of 11 is too short; one of 12 has its backslash at index 10 and a
      // name of one character.
      if (path.size() <= root.size() + 1 || !SameName(path.substr(0, root.size()), root) ||
          path[root.size()] != '\\') {
        continue;
      }
      std::string_view name = path.substr(root.size() + 1);
      // A further backslash means a key below the provider, which is not a registration itself.
      if (name.find('\\') != std::string_view::npos) return kNone;
      entries_.push_back({&kind, std::string(name), "", removed});
      return entries_.size() - 1;
    }
    return kNone;
  }

  std::vector<Entry>& entries_;
  // An index and not a pointer, as entries_ may move its elements when it grows.
  size_t current_ = kNone;
};

// The user's provider file in memory. Open comes first, since it sets the path and reads the
// entries; Forget and Add change only the memory, and nothing reaches the disk before Save.
class ProviderFile {
 public:
  int Open() {
    std::string home;
    if (xplat_dataHome(&home) != 0) return Fail("the data home cannot be made");
    std::string folder = home + "/registry.d";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return Fail("cannot create " + folder + ": " + ec.message());
    path_ = folder + "/" + kFileName;
    uint8_t* loaded = nullptr;
    int32_t size = xcore_file_load(path_.c_str(), &loaded);
    // Owns the loaded bytes from here on, so that they are released on each way out, the error
    // return included.
    BytesOwner bytes(loaded);
    if (size > 0) {
      EntryReader reader(entries_);
      xplat_reg_readFile({reinterpret_cast<char*>(bytes.get()), static_cast<size_t>(size)},
                         path_.c_str(), reader);
      // Entries without a path are of no use; keep registrations and deletions.
      std::erase_if(entries_, [](const Entry& e) { return !e.removed && e.path.empty(); });
    } else if (size < 0 && size != XCORE_ERR_FILE_MISSING) {
      return Fail("cannot read " + path_);
    }
    return 0;
  }

  // Drops the file's own sections for kind and name; true when one registered it.
  bool Forget(const Kind& kind, const std::string& name) {
    bool registered = false;
    std::erase_if(entries_, [&](const Entry& e) {
      bool match = e.kind == &kind && SameName(e.name, name);
      // A deletion is dropped as well but does not count as a registration. The loop goes on after
      // a match, so repeated sections for one name all go.
      registered |= match && !e.removed;
      return match;
    });
    return registered;
  }

  void Add(Entry entry) { entries_.push_back(std::move(entry)); }

  // Replaces the file at once, so a service reading it never sees half of it.
  int Save() const {
    RegFileWriter writer(
        "Token modules registered with \"wyd_acx_svr_v3 provider\"; rewritten by it.");
    for (const Entry& e : entries_) {
      if (e.removed) {
        writer.OnDeleteKey(KeyPath(*e.kind, e.name));
      } else {
        writer.OnKey(KeyPath(*e.kind, e.name));
        writer.OnValue(xplat_reg_textValue(e.kind->valueName, e.path));
      }
    }
    if (writer.Save(path_.c_str(), 0644) != 0) return Fail("cannot write " + path_);
    return 0;
  }

 private:
  std::string path_;
  std::vector<Entry> entries_;
};

// Asks the registry anew at each call. Remove relies on this: its second call has to see the file
// it has just saved.
bool Registered(const Kind& kind, const std::string& name) {
  return xplat_reg_loadMachine()->Find(KeyPath(kind, name)) != nullptr;
}

size_t ProviderCount(const Kind& kind) {
  // Held in a variable so that the hive, and with it root, stays alive until the count is taken.
  std::shared_ptr<const RegHive> hive = xplat_reg_loadMachine();
  const RegKey* root = hive->Find(kind.root);
  return root != nullptr ? root->Subkeys().size() : 0;
}

std::optional<std::string> ToUtf8(const char* ansi) {
  char* text = nullptr;
  int32_t n = xcore_ansiToUtf8(ansi, &text);
  // Takes the text before n is checked, so that it is released after a failed conversion too.
  TextOwner utf8(text);
  if (n < 0) return std::nullopt;
  return std::string(utf8.get(), static_cast<size_t>(n));
}

bool HasControl(std::string_view text) {
  // Read as unsigned, because a signed char would make bytes from 0x80 up negative and have them
  // pass for control characters, which would refuse names with accents.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

int CheckName(const char* name) {
  size_t length = std::strlen(name);
  if (length == 0) return Fail("the provider name is empty");
  if (length > kMaxName) {
    return Fail("the provider name has " + std::to_string(length) + " characters; at most " +
                std::to_string(kMaxName) + " fit");
  }
  // A backslash would split the name into two registry keys, and EntryReader would then not take
  // it for a provider.
  if (std::strchr(name, '\\') != nullptr || HasControl(name)) {
    return Fail("the provider name may not hold a backslash or control characters");
  }
  return 0;
}

// Checks everything about the name and the module before it opens the provider file, so a refused
// argument changes nothing. The module is not loaded here, only looked up on disk.
int Add(int argc, char** argv) {
  if (argc != 3) return Usage();
  const Kind* kind = nullptr;
  for (const Kind& k : kKinds) {
    if (std::strcmp(argv[0], k.option) == 0) kind = &k;
  }
  if (kind == nullptr) return Usage();
  const char* name = argv[1];
  if (int rc = CheckName(name); rc != 0) return rc;
  // Discovery reads the path from the key "root\name" of at most 254 characters.
  size_t fits = kMaxKeyPath - std::strlen(kind->root) - 1;
  if (std::strlen(name) > fits) {
    return Fail("the provider name has " + std::to_string(std::strlen(name)) +
                " characters; at most " + std::to_string(fits) + " fit in its registry key");
  }

  std::error_code ec;
  // Stored absolute, as the service may run in another folder: "../lib/m.so" given in /opt/app
  // becomes /opt/lib/m.so. The dots are resolved in the text alone, without following links.
  std::string path = std::filesystem::absolute(argv[2], ec).lexically_normal().string();
  if (ec || *argv[2] == '\0') return Fail(std::string("bad module path '") + argv[2] + "'");
  if (HasControl(path)) return Fail("the module path may not hold control characters");
  if (path.size() >= WYD_PROVIDER_SLOT) {
    return Fail("the module path has " + std::to_string(path.size()) + " characters; at most " +
                std::to_string(WYD_PROVIDER_SLOT - 1) + " fit");
  }
  struct stat st {};
  // stat follows links, so a link to a regular file is accepted while a folder or a device is
  // refused below.
  if (::stat(path.c_str(), &st) != 0) return Fail(path + ": no such file");
  if (!S_ISREG(st.st_mode)) return Fail(path + ": not a file");
  std::optional<std::string> nameUtf8 = ToUtf8(name), pathUtf8 = ToUtf8(path.c_str());
  if (!nameUtf8 || !pathUtf8) return Fail("the name or path is not text of this locale");

  ProviderFile file;
  if (int rc = file.Open(); rc != 0) return rc;
  // Looks beyond the user's own file, so a name from a machine-wide file is refused too. A name
  // hidden by a deletion does not count as registered and can be added again.
  if (Registered(*kind, *nameUtf8)) {
    return Fail(std::string(kind->label) + " provider " + name +
                " is registered already; remove it first");
  }
  file.Forget(*kind, *nameUtf8);  // an earlier deletion of the name
  file.Add({kind, *nameUtf8, *pathUtf8, false});
  if (int rc = file.Save(); rc != 0) return rc;
  std::printf("registered %s provider %s: %s\n", kind->label, name, path.c_str());
  // Counted after the save, so the new provider is included. Too many is a warning and not an
  // error: the registration stands and the exit status is 0.
  size_t count = ProviderCount(*kind);
  if (count > static_cast<size_t>(WYD_PROVIDER_MAX)) {
    std::printf("warning: %zu %s providers are registered; only the first %d are used\n", count,
                kind->label, WYD_PROVIDER_MAX);
  }
  return 0;
}

// Works through both kinds, so a name registered as PKCS#11 and as SKF is removed from each.
// Finding it in neither is an error with status 1.
int Remove(int argc, char** argv) {
  if (argc != 1) return Usage();
  const char* name = argv[0];
  if (int rc = CheckName(name); rc != 0) return rc;
  std::optional<std::string> nameUtf8 = ToUtf8(name);
  if (!nameUtf8) return Fail("the name is not text of this locale");

  ProviderFile file;
  if (int rc = file.Open(); rc != 0) return rc;
  bool removed = false;
  for (const Kind& kind : kKinds) {
    if (!Registered(kind, *nameUtf8)) continue;
    // The save comes before the second look at the registry: only without the user's own entry
    // does it show whether another file registers the name as well.
    file.Forget(kind, *nameUtf8);
    if (int rc = file.Save(); rc != 0) return rc;
    // Registered by a machine-wide file as well: hide it with a deletion.
    if (Registered(kind, *nameUtf8)) {
      file.Add({&kind, *nameUtf8, "", true});
      if (int rc = file.Save(); rc != 0) return rc;
    }
    std::printf("removed %s provider %s\n", kind.label, name);
    removed = true;
  }
  return removed ? 0 : Fail(std::string("no provider named ") + name);
}

// The state of a module file as the back-ends will meet it.
std::string State(const Kind& kind, const char* path) {
  struct stat st {};
  // A relative path is never looked up: xplat_loadModule refuses it.
  if (*path == '/' && ::stat(path, &st) != 0) return "missing: no such file";
  // Really loads the module, which runs its start-up code in this process; the owner lets go of it
  // at the return.
  ModuleOwner module(xplat_loadModule(path));
  if (module == nullptr) return std::string("does not load: ") + xplat_loadError();
  // A library can load and still be no token module, so the function that marks its kind is looked
  // up as well.
  bool complete = xcore_getProcAddress(module.get(), kind.entryPoint) != nullptr;
  return complete ? "loads" : std::string("loads, but has no ") + kind.entryPoint;
}

int List(int argc, char**) {
  if (argc != 0) return Usage();
  std::vector<ProviderModule> modules = RegisteredProviders();
  auto print = [](const ProviderModule& m) {
    // Without a path the state text already tells what is wrong with the registration, so the
    // brackets are left out.
    if (m.path.empty()) {
      std::printf("  %s: %s\n", m.name.c_str(), m.state.c_str());
    } else {
      std::printf("  %s: %s (%s)\n", m.name.c_str(), m.path.c_str(), m.state.c_str());
    }
  };
  for (const Kind& kind : kKinds) {
    std::printf("%s providers (HKEY_LOCAL_MACHINE\\%s):\n", kind.label, kind.root);
    bool any = false;
    for (const ProviderModule& m : modules) {
      if (m.kind != kind.label || m.further) continue;
      print(m);
      any = true;
    }
    if (!any) std::printf("  (none)\n");
  }
  std::printf("Further SKF provider (HKEY_LOCAL_MACHINE\\%s):\n", WYD_360_SKF_PROVIDER_KEY);
  // RegisteredProviders appends the further provider after all others, so a look at the last
  // element is enough.
  if (modules.empty() || !modules.back().further) std::printf("  (none)\n");
  if (!modules.empty() && modules.back().further) print(modules.back());
  return 0;
}

}  // namespace

// Lists the providers kind by kind in the order the lookups give them, then the further SKF
// provider if there is one. A provider without a usable path stays in the list, with the reason in
// its state.
std::vector<ProviderModule> RegisteredProviders() {
  std::vector<ProviderModule> modules;
  std::vector<std::string> skfPaths;
  for (const Kind& kind : kKinds) {
    wyd_acx_slot names[WYD_PROVIDER_MAX];
    int32_t count = kind.names(names);
    // A negative count, like zero, skips the loop and leaves the kind without providers.
    for (int32_t i = 0; i < count; ++i) {
      ProviderModule m{kind.label, names[i], "", "", false, false, false};
      wyd_acx_slot path;
      int32_t rc = kind.path(names[i], path);
      if (rc <= 0) {
        m.state =
            std::string("no usable ") + kind.valueName + " value (" + std::to_string(rc) + ")";
      } else {
        m.path = path;
        m.state = State(kind, path);
        m.loads = m.state == "loads";
        // Remembered to tell below whether the further provider is one of these; PKCS#11 paths do
        // not matter for that.
        if (&kind == &kKinds[1]) skfPaths.emplace_back(path);
      }
      modules.push_back(std::move(m));
    }
  }
  wyd_acx_slot path;
  if (wyd_acx_getAll360SkfProvidersByWow(path) > 0) {
    ProviderModule m{kKinds[1].label, "HS", path, "", false, true, false};
    // Compares the path texts exactly, so another spelling of the same file, through a link for
    // example, is not seen as repeated.
    m.repeated = std::find(skfPaths.begin(), skfPaths.end(), m.path) != skfPaths.end();
    m.state = m.repeated ? "listed above, not searched again" : State(kKinds[1], path);
    m.loads = m.repeated || m.state == "loads";
    modules.push_back(std::move(m));
  }
  return modules;
}

// Hands each verb the arguments that follow it: for "provider remove x" argc is 2 here and Remove
// gets 1, the name. A missing or unknown verb ends with the usage on stderr and status 2.
int RunProviderCommand(int argc, char** argv) {
  if (argc < 1) return Usage();
  std::string_view verb = argv[0];
  if (verb == "add") return Add(argc - 1, argv + 1);
  if (verb == "remove") return Remove(argc - 1, argv + 1);
  if (verb == "list") return List(argc - 1, argv + 1);
  if (verb == "--help") return Usage(true);
  std::fprintf(stderr, "provider: unknown command \"%s\"\n", argv[0]);
  return Usage();
}
