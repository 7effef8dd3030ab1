/*
 * Builds a plugin that only reports its name and keeps the second-start callback, which no code
 * here invokes.
 */
#include "platform/single_instance.hpp"

namespace platform {
namespace {
// Placeholder: never detects a second start.
class SingleInstancePlugin : public Plugin {
public:
    explicit SingleInstancePlugin(SecondStartCallback callback) : callback_(std::move(callback)) {}
    std::string name() const override { return "single-instance"; }

private:
    SecondStartCallback callback_;
};
}  // namespace

// The caller owns the plugin, and the callback lives as long as it.
std::unique_ptr<Plugin> single_instance_plugin(SecondStartCallback on_second_start) {
    return std::make_unique<SingleInstancePlugin>(std::move(on_second_start));
}

}  // namespace platform
