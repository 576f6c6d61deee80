/*
 * Maps the store's calls onto libsecret's blocking functions. Each public call first gets a
 * connection from connect(), searches by the service and account attributes, and then works on the
 * items found; statusOf() turns GLib errors into the shared statuses. Errors after connecting pass
 * through settle(), which drops service_ when the service is gone so that the next call opens it
 * again. Errors, search results and secret values are held by small owner types, so the early
 * returns release them.
 */
#include "hostkit/secrets/libsecret_secret_store.hpp"

#include <libsecret/secret.h>

#include <memory>
#include <vector>

namespace quorvel {
namespace {

constexpr const char* kSchemaName = "app.quorvel.GenericPassword";
constexpr const char* kContentType = "application/octet-stream";

// Built once, on first use, and shared by each search and store. The zeroed rest of the attributes
// array ends the list, since libsecret stops at the first null name.
const SecretSchema* schema() {
    static const SecretSchema value = [] {
        SecretSchema s{};
        s.name = kSchemaName;
        // With this flag the schema name takes part in the match, so items that another schema
        // wrote with the same attributes are not found.
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0].name = "service";
        s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        s.attributes[1].name = "account";
        s.attributes[1].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        return s;
    }();
    return &value;
}

// unique_ptr skips the deleter for null, so a GError pointer can be wrapped right after a call
// whether or not the call failed.
struct ErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorDeleter>;

struct HashTableDeleter {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using HashTablePtr = std::unique_ptr<GHashTable, HashTableDeleter>;

struct ValueDeleter {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueDeleter>;

// The items of one search, released together.
class ItemList {
public:
    explicit ItemList(GList* items) : items_(items) {}
    ~ItemList() { g_list_free_full(items_, g_object_unref); }
    ItemList(const ItemList&) = delete;
    ItemList& operator=(const ItemList&) = delete;

    // The pointers are borrowed: they are valid only while this ItemList lives, so callers keep
    // the list in a local beside them.
    std::vector<SecretItem*> items() const {
        std::vector<SecretItem*> result;
        for (GList* node = items_; node != nullptr; node = node->next) {
            result.push_back(static_cast<SecretItem*>(node->data));
        }
        return result;
    }

private:
    GList* items_;
};

// Builds the search key. Without an account the table holds only the service, which matches that
// service's items under every account. The table has no free functions and stores the strings' own
// pointers, so both strings must outlive it.
HashTablePtr attributes(const std::string& service, const std::string* account) {
    HashTablePtr table(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(table.get(), const_cast<char*>("service"),
                        const_cast<char*>(service.c_str()));
    if (account) {
        g_hash_table_insert(table.get(), const_cast<char*>("account"),
                            const_cast<char*>(account->c_str()));
    }
    return table;
}

// Sorts a GLib error into a shared status. The choice matters beyond the number: notAvailable
// makes settle() drop the connection, while the others keep it. A refused access therefore stays
// connected, and a D-Bus code not listed here, such as a missing reply, leads to a new connection
// on the next call.
SecretStatus statusOf(const GError* error) {
    if (error->domain == SECRET_ERROR) {
        if (error->code == SECRET_ERROR_IS_LOCKED) return secret_status::interactionNotAllowed;
        return secret_status::internalComponent;
    }
    if (error->domain == G_DBUS_ERROR) {
        switch (error->code) {
            case G_DBUS_ERROR_ACCESS_DENIED:
            case G_DBUS_ERROR_AUTH_FAILED:
                return secret_status::authorizationDenied;
            case G_DBUS_ERROR_UNKNOWN_METHOD:
            case G_DBUS_ERROR_UNKNOWN_OBJECT:
            case G_DBUS_ERROR_INVALID_ARGS:
                return secret_status::internalComponent;
            default:
                return secret_status::notAvailable;
        }
    }
    // No session bus, a closed connection, a timeout.
    if (error->domain == G_IO_ERROR) return secret_status::notAvailable;
    return secret_status::internalComponent;
}

}  // namespace

LibsecretSecretStore::~LibsecretSecretStore() {
    disconnect();
}

SecretStatus LibsecretSecretStore::settle(SecretStatus status) {
    // A service that went away is looked up afresh on the next call.
    if (status == secret_status::notAvailable) disconnect();
    return status;
}

void LibsecretSecretStore::disconnect() {
    if (service_) {
        g_object_unref(service_);
        service_ = nullptr;
    }
}

// Later calls return at once on the stored pointer. service_ is set only after the open has
// succeeded, so a failed attempt is tried again by the next call.
SecretStatus LibsecretSecretStore::connect() {
    if (service_) return secret_status::success;
    GError* raw = nullptr;
    SecretService* service = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr,
                                                      SECRET_SERVICE_OPEN_SESSION, nullptr, &raw);
    ErrorPtr error(raw);
    if (!service) return error ? statusOf(error.get()) : secret_status::notAvailable;
    // A session bus that goes away must end our calls, not the host process.
    g_dbus_connection_set_exit_on_close(g_dbus_proxy_get_connection(G_DBUS_PROXY(service)), FALSE);
    service_ = service;
    return secret_status::success;
}

SecretReadResult LibsecretSecretStore::read(const std::string& service,
                                            const std::string& account) {
    if (SecretStatus status = connect(); status != secret_status::success) return {status, {}};
    GError* raw = nullptr;
    ItemList found(secret_service_search_sync(service_, schema(),
                                              attributes(service, &account).get(),
                                              SECRET_SEARCH_LOAD_SECRETS, nullptr, &raw));
    ErrorPtr error(raw);
    if (error) return {settle(statusOf(error.get())), {}};
    auto items = found.items();
    if (items.empty()) return {secret_status::itemNotFound, {}};
    SecretItem* item = items.front();
    // The search returns a locked item too, but without its secret. It must not read as missing,
    // or a caller would go on to create a new one.
    if (secret_item_get_locked(item)) return {secret_status::interactionNotAllowed, {}};
    ValuePtr value(secret_item_get_secret(item));
    // No loaded secret on an item that looked unlocked is answered as locked as well, not as
    // success with nothing in it.
    if (!value) return {secret_status::interactionNotAllowed, {}};
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return {secret_status::success,
            SecretBytes(ByteView(reinterpret_cast<const std::uint8_t*>(bytes), length))};
}

SecretStatus LibsecretSecretStore::update(const std::string& service, const std::string& account,
                                          std::optional<ByteView> data) {
    if (SecretStatus status = connect(); status != secret_status::success) return status;
    GError* raw = nullptr;
    ItemList found(secret_service_search_sync(service_, schema(),
                                              attributes(service, &account).get(),
                                              SECRET_SEARCH_NONE, nullptr, &raw));
    ErrorPtr error(raw);
    if (error) return settle(statusOf(error.get()));
    auto items = found.items();
    if (items.empty()) return secret_status::itemNotFound;
    SecretItem* item = items.front();
    // Tested before the data, so that a locked item gives the same answer when only the
    // accessibility is to change.
    if (secret_item_get_locked(item)) return secret_status::interactionNotAllowed;
    // Accessibility needs nothing more here: the collection's lock already
    // keeps the item unreadable while locked, and nothing syncs it.
    if (!data) return secret_status::success;
    // The length is passed because the bytes may contain zeros; libsecret measures up to the first
    // zero only when given a negative length.
    ValuePtr value(secret_value_new(reinterpret_cast<const gchar*>(data->data()),
                                    static_cast<gssize>(data->size()), kContentType));
    // raw is still null here, as GLib requires of an error slot, because a failed search has
    // already returned.
    if (!secret_item_set_secret_sync(item, value.get(), nullptr, &raw)) {
        ErrorPtr setError(raw);
        return setError ? settle(statusOf(setError.get())) : secret_status::internalComponent;
    }
    return secret_status::success;
}

SecretStatus LibsecretSecretStore::add(const std::string& service, const std::string& account,
                                       ByteView data) {
    if (SecretStatus status = connect(); status != secret_status::success) return status;
    GError* raw = nullptr;
    auto query = attributes(service, &account);
    ItemList found(secret_service_search_sync(service_, schema(), query.get(), SECRET_SEARCH_NONE,
                                              nullptr, &raw));
    ErrorPtr error(raw);
    if (error) return settle(statusOf(error.get()));
    // secret_service_store_sync would replace an item with the same attributes in the collection
    // instead of refusing, so the duplicate has to be found beforehand.
    if (!found.items().empty()) return secret_status::duplicateItem;
    // Storing into a locked (or missing) default collection would make the
    // Secret Service prompt the user and block this call until someone
    // answers; the host must never wait on a prompt, so that is an error.
    SecretCollection* collection = secret_collection_for_alias_sync(
        service_, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw);
    ErrorPtr collectionError(raw);
    raw = nullptr;
    if (collectionError) return settle(statusOf(collectionError.get()));
    if (collection == nullptr) return secret_status::interactionNotAllowed;
    bool locked = secret_collection_get_locked(collection);
    g_object_unref(collection);
    if (locked) return secret_status::interactionNotAllowed;

    ValuePtr value(secret_value_new(reinterpret_cast<const gchar*>(data.data()),
                                    static_cast<gssize>(data.size()), kContentType));
    std::string label = "Quorvel " + service + " " + account;
    if (!secret_service_store_sync(service_, schema(), query.get(), SECRET_COLLECTION_DEFAULT,
                                   label.c_str(), value.get(), nullptr, &raw)) {
        ErrorPtr storeError(raw);
        return storeError ? settle(statusOf(storeError.get())) : secret_status::internalComponent;
    }
    return secret_status::success;
}

namespace {

// Deletes every match, for remove() as for removeAll(); the query alone decides how wide that is.
// It stops at the first item that fails, and those before it stay deleted, so a repeated call goes
// on with the rest. Without SECRET_SEARCH_ALL the search would return one item at most.
SecretStatus deleteAll(SecretService* service, GHashTable* query) {
    GError* raw = nullptr;
    ItemList found(
        secret_service_search_sync(service, schema(), query, SECRET_SEARCH_ALL, nullptr, &raw));
    ErrorPtr error(raw);
    if (error) return statusOf(error.get());
    auto items = found.items();
    if (items.empty()) return secret_status::itemNotFound;
    for (SecretItem* item : items) {
        if (!secret_item_delete_sync(item, nullptr, &raw)) {
            ErrorPtr deleteError(raw);
            return deleteError ? statusOf(deleteError.get()) : secret_status::internalComponent;
        }
    }
    return secret_status::success;
}

}  // namespace

SecretStatus LibsecretSecretStore::remove(const std::string& service, const std::string& account) {
    if (SecretStatus status = connect(); status != secret_status::success) return status;
    return settle(deleteAll(service_, attributes(service, &account).get()));
}

SecretStatus LibsecretSecretStore::removeAll(const std::string& service) {
    if (SecretStatus status = connect(); status != secret_status::success) return status;
    return settle(deleteAll(service_, attributes(service, nullptr).get()));
}

}  // namespace quorvel
