/*
 * Keeps one secret per data home in the desktop's Secret Service through libsecret's blocking
 * calls. Lookup, store and clear each connect afresh, find the item by the schema and the data
 * home's path, and turn the outcome into an xplat_keyringAnswer, so that callers can tell a
 * missing service from a locked, empty or failing one. A prompt is opened only when the caller
 * allows it. Objects and errors from the library go straight into owners, which release them on
 * each return path.
 */
#include "xplat/keyring.h"

#include <libsecret/secret.h>

#include <cstring>

#include "xcore/log.h"

namespace {

// A D-Bus call that takes longer is taken for a service that does not answer
// (a busy keyring daemon writing its file can take seconds).
constexpr int kTimeoutMs = 15000;

// Items are matched by the schema name and the data-home attribute, so changing either would leave
// items already stored unfound. The entry with a null name ends the attribute list.
const SecretSchema* Schema() {
  static const SecretSchema schema = {
      "org.wyd_acx.KeySecret",
      SECRET_SCHEMA_NONE,
      {{"data-home", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &schema;
}

void FreeError(GError* error) {
  g_error_free(error);
}
void UnrefService(SecretService* service) {
  g_object_unref(service);
}
void UnrefCollection(SecretCollection* collection) {
  g_object_unref(collection);
}
void FreeItems(GList* items) {
  g_list_free_full(items, g_object_unref);
}
using GErrorOwner = UniqueFree<GError, FreeError>;
using ServiceOwner = UniqueFree<SecretService, UnrefService>;
using CollectionOwner = UniqueFree<SecretCollection, UnrefCollection>;
using ItemsOwner = UniqueFree<GList, FreeItems>;
using AttributesOwner = UniqueFree<GHashTable, g_hash_table_unref>;
using ValueOwner = UniqueFree<SecretValue, secret_value_unref>;

// The Secret Service, or none when no session bus or no service answers.
ServiceOwner Connect() {
  GError* error = nullptr;
  ServiceOwner service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error));
  // The error is taken over only after the call has filled it in. It is not reported: a desktop
  // without the service is an ordinary case, which callers see as kAbsent.
  GErrorOwner owner(error);
  if (service != nullptr) g_dbus_proxy_set_default_timeout(G_DBUS_PROXY(service.get()), kTimeoutMs);
  return service;
}

AttributesOwner Attributes(const std::string& home) {
  return AttributesOwner(secret_attributes_build(Schema(), "data-home", home.c_str(), nullptr));
}

// Takes ownership of error, so callers must not free it. The report reads the message before the
// owner releases it on return.
xplat_keyringAnswer Failed(const char* what, GError* error) {
  GErrorOwner owner(error);
  XCORE_REPORT("Secret Service: %s failed: %s", what, error != nullptr ? error->message : "");
  return xplat_keyringAnswer::kFailed;
}

// Unlocks the objects through the desktop's prompt; true when all are open.
bool Unlock(SecretService* service, GList* objects) {
  GError* error = nullptr;
  GList* unlocked = nullptr;
  gint n = secret_service_unlock_sync(service, objects, nullptr, &unlocked, &error);
  ItemsOwner unlockedOwner(unlocked);
  GErrorOwner owner(error);
  // A dismissed prompt may come without an error, so the count of unlocked objects has to match as
  // well.
  return error == nullptr && n == static_cast<gint>(g_list_length(objects));
}

}  // namespace

xplat_keyringAnswer xplat_keyring_lookup(const std::string& home, bool prompt,
                                         xplat_keyPassphrase* out) {
  ServiceOwner service = Connect();
  if (service == nullptr) return xplat_keyringAnswer::kAbsent;
  GError* error = nullptr;
  // No SECRET_SEARCH_UNLOCK: a locked item comes back locked instead of
  // opening a prompt.
  ItemsOwner items(secret_service_search_sync(service.get(), Schema(), Attributes(home).get(),
                                              SECRET_SEARCH_LOAD_SECRETS, nullptr, &error));
  if (error != nullptr) return Failed("search", error);
  if (items == nullptr) return xplat_keyringAnswer::kNotFound;
  // The search does not ask for all matches, so the list holds one item. The pointer is borrowed
  // from items and must not be released by itself.
  auto* item = static_cast<SecretItem*>(items->data);
  if (secret_item_get_locked(item)) {
    if (!prompt || !Unlock(service.get(), items.get())) return xplat_keyringAnswer::kLocked;
    // The search could not load the secret of a locked item, so it is fetched once the item is
    // open.
    if (!secret_item_load_secret_sync(item, nullptr, &error)) return Failed("load", error);
  }
  ValueOwner value(secret_item_get_secret(item));
  // libsecret gives null for a secret that is not loaded, as with an item that is still locked.
  if (value == nullptr) return xplat_keyringAnswer::kLocked;
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  // Anything but 64 hex digits is refused here, so a changed item is not used as a passphrase.
  if (!out->Set(bytes, length)) {
    XCORE_REPORT("Secret Service: the key secret of %s is damaged", home.c_str());
    return xplat_keyringAnswer::kFailed;
  }
  return xplat_keyringAnswer::kDone;
}

xplat_keyringAnswer xplat_keyring_store(const std::string& home, bool prompt,
                                        const xplat_keyPassphrase& secret) {
  ServiceOwner service = Connect();
  if (service == nullptr) return xplat_keyringAnswer::kAbsent;
  GError* error = nullptr;
  // Storing into a locked collection opens a prompt: only where one may open.
  CollectionOwner collection(secret_collection_for_alias_sync(
      service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error));
  if (error != nullptr) return Failed("default collection", error);
  if (collection == nullptr) {
    XCORE_REPORT("Secret Service: there is no default keyring");
    return xplat_keyringAnswer::kFailed;
  }
  if (secret_collection_get_locked(collection.get())) {
    // A list of one on the stack, as Unlock takes a list; collection keeps the ownership, so the
    // list is not freed.
    GList one = {collection.get(), nullptr, nullptr};
    if (!prompt || !Unlock(service.get(), &one)) return xplat_keyringAnswer::kLocked;
  }
  ValueOwner value(secret_value_new(secret.text(), xplat_keyPassphrase::kLength, "text/plain"));
  std::string label = "wyd_acx_svr_v3 key secret (" + home + ")";
  if (!secret_service_store_sync(service.get(), Schema(), Attributes(home).get(),
                                 SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), nullptr,
                                 &error)) {
    return Failed("store", error);
  }
  return xplat_keyringAnswer::kDone;
}

xplat_keyringAnswer xplat_keyring_clear(const std::string& home) {
  ServiceOwner service = Connect();
  if (service == nullptr) return xplat_keyringAnswer::kAbsent;
  GError* error = nullptr;
  // False without an error means that nothing matched, which is reported to the caller as
  // kNotFound and not as a failure.
  if (!secret_service_clear_sync(service.get(), Schema(), Attributes(home).get(), nullptr,
                                 &error)) {
    return error != nullptr ? Failed("clear", error) : xplat_keyringAnswer::kNotFound;
  }
  return xplat_keyringAnswer::kDone;
}
