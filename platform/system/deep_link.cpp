#include "platform/deep_link.hpp"

namespace platform {

// Placeholder bodies until deep links land.
DeepLinkState::DeepLinkState(std::vector<std::string> schemes) : schemes_(std::move(schemes)) {}
void DeepLinkState::handle_cli_arguments(const App&, const std::vector<std::string>&) {}
std::optional<std::string> DeepLinkState::current() const {
    std::lock_guard lock(mutex_);
    return current_;
}

namespace {
class DeepLinkPlugin : public Plugin {
public:
    std::string name() const override { return "deep-link"; }
};
}  // namespace

std::unique_ptr<Plugin> deep_link_plugin() { return std::make_unique<DeepLinkPlugin>(); }

}  // namespace platform
