#pragma once
// The application handle as the GUI-free modules see it: managed state looked up
// by type, and events sent to the views. The shell's handle implements the event
// side on its web views; tests use a recording handle.
#include "base/common/json_fwd.hpp"

#include <any>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace velmora {

struct ViewEvent;  // base/common/view_event.hpp

// Managed state: one shared record per type, registered once before any window
// exists. Each record carries its own lock; the registry's lock only guards the map.
class StateRegistry {
 public:
  template <class T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mu_);
    map_[std::type_index(typeid(T))] = std::shared_ptr<void>(std::move(value));
  }

  // The record of type T, registered first (built by its default constructor,
  // under the registry's lock) when there is none yet: for records whose first
  // user may come before or without the start-up.
  template <class T>
  std::shared_ptr<T> get_or_manage() {
    std::lock_guard lock(mu_);
    auto& slot = map_[std::type_index(typeid(T))];
    if (!slot) slot = std::shared_ptr<void>(std::make_shared<T>());
    return std::static_pointer_cast<T>(slot);
  }

  // The record of type T, or null when it was never registered.
  template <class T>
  std::shared_ptr<T> try_state() const {
    std::lock_guard lock(mu_);
    auto it = map_.find(std::type_index(typeid(T)));
    if (it == map_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> map_;
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  // Sends an event with a JSON payload to every listening view.
  virtual void emit(std::string_view event, const ojson& payload) = 0;
  // Sends an event to the one window with this label (nothing when it does not exist).
  virtual void emit_to(std::string_view label, std::string_view event, const ojson& payload) = 0;
  // Broadcasts the events in their order, to each view as one delivery (a busy
  // run's news, once a frame). Without an override: one emit each.
  virtual void emit_all(const std::vector<ViewEvent>& events);
  // Whether a view is still taking in an earlier `emit_all` delivery: a sender
  // that paces its news waits for it instead of piling up work in the pages.
  virtual bool views_busy() const { return false; }

  StateRegistry& states() { return states_; }
  const StateRegistry& states() const { return states_; }

  template <class T>
  std::shared_ptr<T> try_state() const {
    return states_.try_state<T>();
  }

 private:
  StateRegistry states_;
};

}  // namespace velmora
