#include "storage/settings/changes.hpp"

#include <memory>
#include <mutex>
#include <vector>

namespace velmora {

namespace {

// The application's subscribers, in its managed state: each handle has its
// own (tests build several).
struct SettingsSubscribers {
  std::mutex mu;  // guards `list`; never held while a subscriber runs
  std::vector<std::shared_ptr<const SettingsSubscriber>> list;
};

}  // namespace

void subscribe_settings(AppHandle& app, SettingsSubscriber subscriber) {
  auto s = app.states().get_or_manage<SettingsSubscribers>();
  std::lock_guard lock(s->mu);
  s->list.push_back(std::make_shared<const SettingsSubscriber>(std::move(subscriber)));
}

void publish_settings_change(AppHandle& app, const SettingsChange& change) {
  auto s = app.try_state<SettingsSubscribers>();
  if (!s) return;
  std::vector<std::shared_ptr<const SettingsSubscriber>> list;
  {
    std::lock_guard lock(s->mu);
    list = s->list;
  }
  for (const auto& fn : list) (*fn)(app, change);
}

}  // namespace velmora
