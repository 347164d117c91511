// The Builder's collecting half; build() belongs to the backend.
#include "builder_parts.hpp"

#include "tessel/fatal.hpp"

namespace tessel {

Builder::Builder() : parts_(std::make_unique<Parts>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

Builder& Builder::plugin(Plugin plugin) {
    // Names are compared in full with every plug-in added so far; a repeat throws FatalStop
    // through fatal.
    for (const auto& known : parts_->plugins)
        if (known.name == plugin.name)
            fatal("plugin " + plugin.name + " is registered twice");
    parts_->plugins.push_back(std::move(plugin));
    return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
    // A later call replaces the earlier handler, as with setup; window listeners instead
    // accumulate in order.
    parts_->invoke_handler = std::move(handler);
    return *this;
}

Builder& Builder::setup(SetupHandler handler) {
    parts_->setup = std::move(handler);
    return *this;
}

Builder& Builder::on_window_event(WindowEventHandler handler) {
    parts_->window_listeners.push_back(std::move(handler));
    return *this;
}

} // namespace tessel
