/*
 * Opens libcurl on the first call and fills a table of function pointers that later calls share.
 * `load` works in a fixed order: open the library, look up the symbols, then run the global
 * initialisation. `curl_library` keeps the single outcome, so a failure is not retried and its
 * text is handed to each later caller.
 */
#include "curl_library.hpp"

#include <dlfcn.h>

#include <mutex>

namespace platform::http {
namespace {

// The soname the headers were written for: version 4 of the interface.
constexpr const char* curl_soname = "libcurl.so.4";

// `library` may be partly filled after a failed lookup, so it counts only when `ok` is true.
struct Loaded {
    CurlLibrary library{};
    bool ok = false;
    std::string error;
};

// `Function` is deduced from the slot, whose declared signature the cast takes on trust.
template <typename Function>
bool resolve(void* handle, const char* name, Function& slot, std::string& error) {
    slot = reinterpret_cast<Function>(::dlsym(handle, name));
    if (!slot) error = std::string(curl_soname) + " has no " + name;
    return slot != nullptr;
}

Loaded load() {
    Loaded loaded;
    // Kept for the rest of the run: transfers may still run on other threads at exit.
    void* handle = ::dlopen(curl_soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = ::dlerror();
        loaded.error = std::string("the HTTP library could not be loaded: ") + (reason ? reason : curl_soname);
        return loaded;
    }
    CurlLibrary& library = loaded.library;
    CURLcode (*global_init)(long) = nullptr;
    std::string& error = loaded.error;
    // The chain stops at the first missing symbol, so `error` names that one, as in "libcurl.so.4
    // has no curl_easy_init".
    loaded.ok = resolve(handle, "curl_global_init", global_init, error) &&
                resolve(handle, "curl_easy_init", library.easy_init, error) &&
                resolve(handle, "curl_easy_cleanup", library.easy_cleanup, error) &&
                resolve(handle, "curl_easy_setopt", library.easy_setopt, error) &&
                resolve(handle, "curl_easy_perform", library.easy_perform, error) &&
                resolve(handle, "curl_easy_getinfo", library.easy_getinfo, error) &&
                resolve(handle, "curl_easy_strerror", library.easy_strerror, error) &&
                resolve(handle, "curl_slist_append", library.slist_append, error) &&
                resolve(handle, "curl_slist_free_all", library.slist_free_all, error);
    // Must succeed before the table is handed out; the caller's static keeps it from running
    // twice.
    if (loaded.ok && global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        loaded.ok = false;
        loaded.error = "the HTTP library could not be initialised";
    }
    return loaded;
}

}  // namespace

const CurlLibrary* curl_library(std::string& error) {
    static const Loaded loaded = load();  // once, and safely from any thread
    if (!loaded.ok) {
        error = loaded.error;
        return nullptr;
    }
    return &loaded.library;
}

}  // namespace platform::http
