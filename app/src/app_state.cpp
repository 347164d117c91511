// The shared state's start values and its lookup.
#include "app_state.hpp"

#include "tessel/fatal.hpp"

namespace muralto {

// resyncPending starts from the loaded configuration's random flag. It reads that flag through
// currentConfig's lock, which is already initialised because members are initialised in
// declaration order, and takes the locks in the documented order.
AppState::AppState(AppConfig loaded, std::optional<std::filesystem::path> saved)
    : currentConfig(std::move(loaded)), savedWallpaper(std::move(saved)), scheduleActive(false),
      resyncPending(currentConfig.lock()->random) {}

AppState& app_state(const tessel::StateRegistry& registry) {
    AppState* state = registry.try_get<AppState>();
    if (state == nullptr)
        tessel::fatal("state() called before manage() for muralto::AppState");
    return *state;
}

} // namespace muralto
