// The program exactly as shipped, except that its update check asks endpoints
// given in the environment and verifies with a key given there. Only the
// end-to-end tests of self-update build and run it; the shipped program has no
// such override, so nothing outside its manifest can point it at another
// server or make it accept another key.
//
//   CORVANE_TEST_UPDATE_ENDPOINTS   endpoints, separated by blanks
//   CORVANE_TEST_UPDATE_PUBLIC_KEY  the update public key (Base64 of the key file)
#include <cstdlib>
#include <sstream>
#include <string>

#include "run.hpp"
#include "updates/state.hpp"

namespace {

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace

int main() {
    corvane::updates::UpdateSource source;
    std::istringstream endpoints(variable("CORVANE_TEST_UPDATE_ENDPOINTS"));
    for (std::string endpoint; endpoints >> endpoint;) source.endpoints.push_back(endpoint);
    source.public_key = variable("CORVANE_TEST_UPDATE_PUBLIC_KEY");
    corvane::updates::replace_update_source_for_test_program(std::move(source));
    corvane::run();
}
