#include "keyring_key_store.hpp"

#include <libsecret/secret.h>
#include <sodium.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/core/log.hpp"

namespace platform {
namespace {

constexpr const char* log_target = "credentials";

// The one attribute of the key's item, beside the schema name libsecret adds.
constexpr const char* purpose_attribute = "purpose";
constexpr const char* purpose_value = "file-sealing";

// Whether a session bus is there to ask, decided without GLib: where neither
// the address variable nor the per-user socket names one, GLib would start a
// bus for this program alone, on which no keyring could be found.
bool session_bus_is_named() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && *address != '\0') return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') return false;
    struct stat socket_info {};
    return ::stat((std::string(runtime) + "/bus").c_str(), &socket_info) == 0 && S_ISSOCK(socket_info.st_mode);
}

// Why a keyring call failed, in a few words.
std::string reason_of(GError* error) {
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return "timed out";
    if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)) {
        return "no Secret Service";
    }
    return std::string("keyring error: ") + error->message;
}

Error failure(GError* error) {
    Error failed = fail(reason_of(error));
    g_error_free(error);
    return failed;
}

template <typename Object>
struct Unref {
    void operator()(Object* object) const { g_object_unref(object); }
};
template <typename Object>
using Owned = std::unique_ptr<Object, Unref<Object>>;

struct ItemList {
    GList* items = nullptr;
    ~ItemList() { g_list_free_full(items, g_object_unref); }
};

struct Attributes {
    GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
    Attributes() { g_hash_table_insert(table, const_cast<char*>(purpose_attribute), const_cast<char*>(purpose_value)); }
    ~Attributes() { g_hash_table_unref(table); }
};

// The blocking libsecret steps, each given the job's cancellable. They run on
// the worker thread only.
class KeyringSession {
public:
    KeyringSession(SecretSchema* schema, std::string label, GCancellable* cancellable)
        : schema_(schema), label_(std::move(label)), cancellable_(cancellable) {}

    Result<sealed_box::Key> find_or_make(KeyUse use) {
        GError* error = nullptr;
        service_.reset(secret_service_get_sync(SECRET_SERVICE_NONE, cancellable_, &error));
        if (!service_) return failure(error);
        auto found = look_up();
        if (found || found.error() != no_key || use == KeyUse::open) return found;
        return make();
    }

    static constexpr const char* no_key = "no key in the keyring";

private:
    // A search that neither unlocks nor loads anything, so it cannot prompt.
    Result<sealed_box::Key> look_up() {
        GError* error = nullptr;
        Attributes attributes;
        ItemList found{secret_service_search_sync(service_.get(), schema_, attributes.table, SECRET_SEARCH_ALL,
                                                  cancellable_, &error)};
        if (error != nullptr) return failure(error);
        if (found.items == nullptr) return fail(no_key);
        for (GList* entry = found.items; entry != nullptr; entry = entry->next) {
            auto* item = static_cast<SecretItem*>(entry->data);
            if (!secret_item_get_locked(item)) return load(item);
        }
        return fail("locked");
    }

    Result<sealed_box::Key> load(SecretItem* item) {
        GError* error = nullptr;
        if (!secret_item_load_secret_sync(item, cancellable_, &error)) return failure(error);
        SecretValue* value = secret_item_get_secret(item);
        if (value == nullptr) return fail("locked");
        gsize size = 0;
        const gchar* bytes = secret_value_get(value, &size);
        std::optional<sealed_box::Key> key;
        if (size == sealed_box::key_size) {
            key.emplace();
            std::memcpy(key->data(), bytes, size);
        }
        secret_value_unref(value);
        if (!key) return fail("the keyring's item is not a key");
        return *key;
    }

    // Only into a default collection that is there and unlocked: creating or
    // unlocking one would prompt.
    Result<sealed_box::Key> make() {
        GError* error = nullptr;
        Owned<SecretCollection> collection(secret_collection_for_alias_sync(
            service_.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, cancellable_, &error));
        if (error != nullptr) return failure(error);
        if (!collection) return fail("no default collection");
        if (secret_collection_get_locked(collection.get())) return fail("locked");

        sealed_box::Key key = sealed_box::make_key();
        SecretValue* value =
            secret_value_new(reinterpret_cast<const gchar*>(key.data()), key.size(), "application/octet-stream");
        Attributes attributes;
        Owned<SecretItem> item(secret_item_create_sync(collection.get(), schema_, attributes.table, label_.c_str(),
                                                       value, SECRET_ITEM_CREATE_NONE, cancellable_, &error));
        secret_value_unref(value);
        if (!item) return failure(error);
        log::info(log_target, "new sealing key stored in the keyring");
        return key;
    }

    SecretSchema* schema_;
    std::string label_;
    GCancellable* cancellable_;
    Owned<SecretService> service_;
};

}  // namespace

// One request for the key. A caller waits for `done` until `deadline`.
struct Job {
    KeyUse use;
    std::chrono::steady_clock::time_point deadline;
    GCancellable* cancellable = g_cancellable_new();
    bool done = false;
    Result<sealed_box::Key> result = fail("timed out");

    Job(KeyUse use_, std::chrono::steady_clock::time_point deadline_) : use(use_), deadline(deadline_) {}
    ~Job() { g_object_unref(cancellable); }
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;
};

// What the store and its worker share; the worker holds it too, so a worker
// left inside a stalled call at exit never outlives what it uses.
struct KeyringKeyStore::Shared {
    Settings settings;
    bool bus_is_named = session_bus_is_named();
    SecretSchema* schema;

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::shared_ptr<Job>> queue;
    std::shared_ptr<Job> running;
    std::optional<sealed_box::Key> key;
    bool stopping = false;
    bool worker_ended = false;

    explicit Shared(Settings settings_)
        : settings(std::move(settings_)),
          schema(secret_schema_new(settings.schema_name.c_str(), SECRET_SCHEMA_NONE, purpose_attribute,
                                   SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr)) {}
    ~Shared() {
        secret_schema_unref(schema);
        if (key) sodium_memzero(key->data(), key->size());
    }

    void run_worker() {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [this] { return stopping || !queue.empty(); });
            if (stopping) break;
            std::shared_ptr<Job> job = std::move(queue.front());
            queue.pop_front();
            if (!key && !g_cancellable_is_cancelled(job->cancellable)) {
                running = job;
                lock.unlock();
                auto result = KeyringSession(schema, settings.item_label, job->cancellable).find_or_make(job->use);
                log_outcome(result);
                lock.lock();
                running.reset();
                if (result) key = *result;
                job->result = std::move(result);
            }
            if (key) job->result = *key;
            job->done = true;
            changed.notify_all();
        }
        worker_ended = true;
        changed.notify_all();
    }

    static void log_outcome(const Result<sealed_box::Key>& result) {
        log::debug(log_target, result ? "keyring key found" : "keyring key not had: " + result.error());
    }

    // The running call, when it has had all the time it was given. Called with the mutex held.
    std::shared_ptr<Job> overdue_locked() const {
        if (running && std::chrono::steady_clock::now() >= running->deadline) return running;
        return nullptr;
    }
};

KeyringKeyStore::KeyringKeyStore(Settings settings) : shared_(std::make_shared<Shared>(std::move(settings))) {
    if (!shared_->bus_is_named) return;
    std::thread([shared = shared_] { shared->run_worker(); }).detach();
}

KeyringKeyStore::~KeyringKeyStore() { stop(stop_bound); }

void KeyringKeyStore::fetch_in_background() {
    if (!shared_->bus_is_named) return;
    std::lock_guard lock(shared_->mutex);
    if (shared_->key || shared_->stopping) return;
    shared_->queue.push_back(
        std::make_shared<Job>(KeyUse::open, std::chrono::steady_clock::now() + shared_->settings.call_limit));
    shared_->changed.notify_all();
}

Result<sealed_box::Key> KeyringKeyStore::key(KeyUse use) {
    if (!shared_->bus_is_named) return fail("no session bus");
    std::unique_lock lock(shared_->mutex);
    if (shared_->key) return *shared_->key;
    if (shared_->stopping) return fail("stopped");
    auto job = std::make_shared<Job>(use, std::chrono::steady_clock::now() + shared_->settings.call_limit);
    shared_->queue.push_back(job);
    shared_->changed.notify_all();
    if (shared_->changed.wait_until(lock, job->deadline, [&job] { return job->done; })) return job->result;

    // Out of time: this call is given up, and so is one still running ahead of
    // it, which had no more time than this one.
    auto overdue = shared_->overdue_locked();
    lock.unlock();
    g_cancellable_cancel(job->cancellable);
    if (overdue) g_cancellable_cancel(overdue->cancellable);
    return fail("timed out");
}

void KeyringKeyStore::stop(std::chrono::milliseconds bound) {
    std::unique_lock lock(shared_->mutex);
    if (shared_->stopping) return;
    shared_->stopping = true;
    // Queued calls end now; the running one ends as soon as its cancellation lands.
    std::deque<std::shared_ptr<Job>> cancelled = std::move(shared_->queue);
    shared_->queue.clear();
    for (const auto& job : cancelled) {
        job->result = fail("stopped");
        job->done = true;
    }
    if (shared_->running) cancelled.push_back(shared_->running);
    shared_->changed.notify_all();
    lock.unlock();
    for (const auto& job : cancelled) g_cancellable_cancel(job->cancellable);

    if (!shared_->bus_is_named) return;
    lock.lock();
    const bool ended = shared_->changed.wait_for(lock, bound, [this] { return shared_->worker_ended; });
    lock.unlock();
    // libsecret keeps its service object, and through it the bus connection,
    // for the process; let both go once nothing uses them, so a later store
    // (a test on a bus of its own) starts afresh.
    if (ended) secret_service_disconnect();
}

}  // namespace platform
