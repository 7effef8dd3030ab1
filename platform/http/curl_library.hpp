#pragma once
// libcurl, loaded the first time a request is made rather than when the program
// starts: the library and what it brings along (TLS, LDAP, SSH, ...) take
// several milliseconds of every start to map and relocate, and most runs make
// their first request well after the window shows, or none at all.
#include <curl/curl.h>

#include <string>

namespace platform::http {

// The entry points of libcurl that the client uses, with libcurl's own signatures.
struct CurlLibrary {
    CURL* (*easy_init)();
    void (*easy_cleanup)(CURL*);
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
    CURLcode (*easy_perform)(CURL*);
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
    const char* (*easy_strerror)(CURLcode);
    curl_slist* (*slist_append)(curl_slist*, const char*);
    void (*slist_free_all)(curl_slist*);
};

// Loads and initialises libcurl once, on first use from any thread. Null when it
// cannot be loaded; `error` then says why (it stays so for the rest of the run).
const CurlLibrary* curl_library(std::string& error);

}  // namespace platform::http
