// The shell's registry of managed state: one value per type, registered once and kept at the same place
// until the process ends. Lookups from any thread go through the registry's own lock.
#pragma once

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>
#include <utility>

namespace tessel {

class StateRegistry {
  public:
    StateRegistry() = default;
    StateRegistry(const StateRegistry&) = delete;
    StateRegistry& operator=(const StateRegistry&) = delete;

    // Keeps `value` under its type unless a value of that type is already registered; then `value` is
    // dropped. Returns whether it was kept.
    template <class T> bool manage(std::unique_ptr<T> value) {
        std::lock_guard lock(mutex_);
        auto [slot, inserted] = values_.try_emplace(std::type_index(typeid(T)));
        if (inserted)
            slot->second = std::shared_ptr<void>(std::move(value));
        return inserted;
    }

    template <class T, class... Args> bool emplace(Args&&... args) {
        return manage(std::make_unique<T>(std::forward<Args>(args)...));
    }

    // The registered value of type T, or nullptr when none is registered. The callers say what a missing
    // value means for them.
    template <class T> T* try_get() const {
        std::lock_guard lock(mutex_);
        auto found = values_.find(std::type_index(typeid(T)));
        return found == values_.end() ? nullptr : static_cast<T*>(found->second.get());
    }

  private:
    mutable std::mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

} // namespace tessel
