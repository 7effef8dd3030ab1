// Fuzzes the opening of a sealed credential file with any bytes a file can hold.
//
// Properties: bytes not sealed under the key never open (whatever their
// marker, nonce or length); what opens was sealed under the key; a sealed file
// altered in any one byte no longer opens; and sealing the input gives bytes
// that carry the marker and open to the input again.
#include <cstdint>
#include <string>

#include "platform/system/sealed_box.hpp"
#include "platform/testing/fuzz.hpp"

namespace {

using namespace platform::sealed_box;
using platform::testing::require;

const Key& fixed_key() {
    static const Key key = [] {
        Key made{};
        for (std::size_t index = 0; index < made.size(); ++index) made[index] = static_cast<unsigned char>(index * 7);
        return made;
    }();
    return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    // A forged box under a key nobody else has opens only with negligible chance.
    require(!open(input, fixed_key()), "bytes not sealed under the key do not open", input);

    const std::string sealed = seal(input, fixed_key());
    require(is_sealed(sealed), "sealed bytes carry the marker", input);
    require(open(sealed, fixed_key()) == input, "sealed bytes open to what was sealed", input);
    if (size > 0) {
        std::string altered = sealed;
        const std::size_t at = data[0] % altered.size();
        altered[at] = static_cast<char>(altered[at] ^ 0x01);
        require(!open(altered, fixed_key()), "an altered byte stops it opening", input);
    }
    return 0;
}
