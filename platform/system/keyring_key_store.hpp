#pragma once
// The key that seals credential files, kept by the user's keyring (the
// freedesktop Secret Service, through libsecret).
//
// Every keyring call runs on a worker thread of the store's own, never on the
// caller's; a caller waits at most the call limit, after which the call is
// cancelled and the caller gets "timed out". Once had, the key stays in memory.
//
// Nothing here ever makes the keyring prompt: no unlock, no new collection. A
// key is made only when the keyring has answered that it holds none and its
// default collection is there and unlocked; a time-out, a locked item or a
// locked collection never leads to a new key, which would strand whatever the
// old one sealed.
#include <chrono>
#include <memory>
#include <string>

#include "platform/core/result.hpp"
#include "platform/system/sealed_box.hpp"

namespace platform {

enum class KeyUse {
    open,  // look it up only
    seal,  // look it up, and make it when the keyring holds none
};

class KeyringKeyStore {
public:
    struct Settings {
        std::string schema_name;
        std::string item_label;
        std::chrono::milliseconds call_limit;
    };

    explicit KeyringKeyStore(Settings settings);
    // Stops as `stop` does, with the same short bound.
    ~KeyringKeyStore();
    KeyringKeyStore(const KeyringKeyStore&) = delete;
    KeyringKeyStore& operator=(const KeyringKeyStore&) = delete;

    // Looks the key up on the worker, with nobody waiting.
    void fetch_in_background();

    // The key, or why it cannot be had ("no session bus", "locked", "timed out", ...).
    Result<sealed_box::Key> key(KeyUse use);

    // How long exit waits for the worker to come out of a cancelled call: a
    // cancelled D-Bus call returns at once, so only a wedged library comes near it.
    static constexpr std::chrono::milliseconds stop_bound{500};

    // Cancels what is queued and in flight and waits for the worker at most
    // `bound`; a worker still inside a stalled call is left to end on its own.
    void stop(std::chrono::milliseconds bound = stop_bound);

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

}  // namespace platform
