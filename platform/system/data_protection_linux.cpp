// Linux back end of the per-user data protection: bytes sealed under a key
// that the user's keyring keeps (keyring_key_store.hpp), or, where no keyring
// serves, left as they are for the owner-only file to protect.
#include <atomic>
#include <memory>
#include <mutex>

#include "keyring_key_store.hpp"
#include "platform/core/log.hpp"
#include "platform/system/data_protection.hpp"
#include "platform/system/sealed_box.hpp"

namespace platform {
namespace {

constexpr const char* log_target = "credentials";

// Guards the current_store pointer only; calls on the store itself are made without it.
std::mutex store_mutex;
std::shared_ptr<KeyringKeyStore> current_store;  // null before start and after stop
std::atomic<bool> warned_unsealed{false};

// Returns a shared copy, so a store in use stays alive even if a stop or a restart drops it
// meanwhile.
std::shared_ptr<KeyringKeyStore> store() {
    std::lock_guard lock(store_mutex);
    return current_store;
}

Result<sealed_box::Key> key_for(KeyUse use) {
    auto keys = store();
    if (!keys) return fail("not started");
    return keys->key(use);
}

}  // namespace

void start_data_protection(const DataProtectionSettings& settings) {
    auto keys = std::make_shared<KeyringKeyStore>(
        KeyringKeyStore::Settings{settings.schema_name, settings.item_label, settings.call_limit});
    // Begun before the store is published, so whoever obtains the store finds the fetch already
    // requested.
    keys->fetch_in_background();
    std::shared_ptr<KeyringKeyStore> previous;
    {
        std::lock_guard lock(store_mutex);
        previous = std::exchange(current_store, keys);
    }
    // Lets each start warn once again about an unavailable keyring.
    warned_unsealed = false;
    // Stopped after the lock is released, so callers of store() never wait for it.
    if (previous) previous->stop(std::chrono::milliseconds(0));
}

// Taking the pointer out under the lock means a second call finds null and does nothing.
void stop_data_protection() {
    std::shared_ptr<KeyringKeyStore> stopped;
    {
        std::lock_guard lock(store_mutex);
        stopped = std::exchange(current_store, nullptr);
    }
    if (stopped) stopped->stop();
}

Result<std::string> protect_for_user(std::string_view plain) {
    auto key = key_for(KeyUse::seal);
    if (!key) {
        // exchange returns the old value, so of several threads failing at once only the first
        // logs.
        if (!warned_unsealed.exchange(true)) {
            log::warn(log_target, "credential stored unsealed: keyring unavailable (" + key.error() + ")");
        }
        // This still counts as success: the caller gets the plain bytes back, without a seal.
        return std::string(plain);
    }
    return sealed_box::seal(plain, *key);
}

Result<std::string> unprotect_for_user(std::string_view sealed) {
    // Text that protect_for_user returned unsealed ends here, before any key is requested, so
    // callers must treat this error apart from an unavailable keyring.
    if (!sealed_box::is_sealed(sealed)) return fail("not sealed");
    auto key = key_for(KeyUse::open);
    if (!key) {
        log::warn(log_target, "sealed credential not read: keyring unavailable (" + key.error() + ")");
        return fail(key.error());
    }
    auto opened = sealed_box::open(sealed, *key);
    if (!opened) {
        log::warn(log_target, "sealed credential not read: sealed under a key other than the keyring's");
        return fail("sealed under another key");
    }
    return std::move(*opened);
}

}  // namespace platform
