#include "app/deep_links.hpp"

#include "base/common/text.hpp"

#include "app/focus.hpp"
#include "app/log.hpp"
#include "desktop/shell/shell.hpp"

#include <algorithm>
#include <array>

namespace velmora::app {

namespace {

constexpr std::string_view kRoomLinkPrefix = "velmora://sala/";
constexpr std::string_view kAuthPrefix = "velmora://auth/";

// The language codes a room link may name.
constexpr std::array<std::string_view, 27> kLanguages = {"pt", "pt-PT", "en", "es", "it", "fr", "de", "nl", "tr",
                                                         "zh", "ja",    "ko", "ru", "pl", "uk", "sv", "vi", "da",
                                                         "nb", "hi",    "ar", "el", "id", "cs", "fi", "ro", "hu"};

// Lowers ASCII letters only: "EN" gives "en", while an unlisted value such as "xx" gives an empty
// string and leaves the rest of the link usable.
std::string language_or_empty(std::string_view value) {
  std::string low(value);
  for (auto& c : low) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (auto code : kLanguages) {
    if (code == low) return low;
  }
  return "";
}

// Plain comparisons keep the result independent of the locale and refuse every byte outside ASCII.
bool room_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

std::optional<SalaLink> parse_sala_link(std::string_view text) {
  const std::string t(trim_ascii_space(text));
  if (t.size() < kRoomLinkPrefix.size() || !t.starts_with(kRoomLinkPrefix)) return std::nullopt;
  std::string_view rest = std::string_view(t).substr(kRoomLinkPrefix.size());
  std::string_view path = rest, query;
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    path = rest.substr(0, q);
    query = rest.substr(q + 1);
  }
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  // A three-byte id such as "abc" ends here. The result is an invalid link rather than nothing, so
  // the callers still queue it and the view can learn of it.
  if (path.size() < 4 || path.size() > 64 || !std::all_of(path.begin(), path.end(), room_byte)) {
    return SalaLink{.invalid = true};
  }
  SalaLink link{.room = std::string(path)};
  // Runs once even for an empty query. Unknown pairs are skipped, nothing is percent-decoded, and
  // of a repeated hear or speak the last one counts.
  while (true) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    if (pair == "go=1") link.go = true;
    else if (pair.starts_with("hear=")) link.hear = language_or_empty(pair.substr(5));
    else if (pair.starts_with("speak=")) link.speak = language_or_empty(pair.substr(6));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return link;
}

bool queue_sign_in_link_locked(DeepLinks& q, std::string_view text) {
  std::string t(trim_ascii_space(text));
  // The size is checked after trimming. Invalid UTF-8 must stay out: it would make the whole JSON
  // answer fail after take_deep_links had already emptied the queue.
  if (!t.starts_with("velmora://") || t.size() > kMaxDeepLinkBytes || !valid_utf8(t)) return false;
  if (std::find(q.links.begin(), q.links.end(), t) != q.links.end()) return false;
  // A flood of links from outside cannot grow the queue without end: the oldest go.
  if (q.links.size() >= kMaxQueuedSignInLinks) q.links.erase(q.links.begin());
  q.links.push_back(std::move(t));
  return true;
}

void queue_sala_links(SalaLinks& q, const std::vector<SalaLink>& links) {
  std::lock_guard lock(q.mu);
  for (const auto& l : links) {
    // Removing the equal entry first keeps a link opened twice from taking two of the few places.
    std::erase(q.links, l);
    q.links.push_back(l);
  }
  // With seven queued, the first two go. The size check is needed because with fewer than five
  // entries the end iterator would be moved to before the beginning.
  if (q.links.size() > kMaxRoomLinks) q.links.erase(q.links.begin(), q.links.end() - kMaxRoomLinks);
}

void on_open_url(shell::Shell& app, const std::vector<std::string>& urls) {
  std::vector<std::string> sign_in, others;
  for (const auto& u : urls) {
    // The auth prefix alone decides here; everything else counts as an application link and brings
    // a window forward below, even when it is no room link.
    if (trim_ascii_space(u).starts_with(kAuthPrefix)) sign_in.push_back(u);
    else others.push_back(u);
  }
  std::vector<SalaLink> rooms;
  for (const auto& u : others) {
    if (auto l = parse_sala_link(u)) rooms.push_back(*l);
  }
  if (!rooms.empty()) {
    queue_sala_links(*sala_links_state(app), rooms);
    app.emit("vt://sala-link", nullptr);
  }
  if (!others.empty()) {
    log()->info("deep link: {} app link(s)", others.size());
    focus_app_window(app);
  }
  if (!sign_in.empty()) {
    std::size_t queued = 0;
    {
      // The lock ends with this block, before the window is focused and the event is sent.
      auto q = deep_links_state(app);
      std::lock_guard lock(q->mu);
      for (const auto& u : sign_in) queued += queue_sign_in_link_locked(*q, u) ? 1 : 0;
    }
    log()->info("deep link: {} new url(s)", queued);
    // When every link was refused or already queued, there is no event and no focus change.
    if (queued > 0) {
      focus_app_window(app);
      (void)emit_to_window(app, "login", "vt://deeplink");
    }
  }
}

// The two prefixes exclude each other, so a url enters at most one queue, and one with neither
// prefix is dropped. The room queue's lock is released before the sign-in queue's is taken.
void queue_start_links(AppHandle& app, const std::vector<std::string>& urls) {
  std::vector<SalaLink> rooms;
  for (const auto& u : urls) {
    if (auto l = parse_sala_link(u)) rooms.push_back(*l);
  }
  if (!rooms.empty()) queue_sala_links(*sala_links_state(app), rooms);
  auto q = deep_links_state(app);
  std::lock_guard lock(q->mu);
  for (const auto& u : urls) {
    if (trim_ascii_space(u).starts_with(kAuthPrefix)) queue_sign_in_link_locked(*q, u);
  }
}

ojson take_deep_links(AppHandle& app) {
  std::vector<std::string> taken;
  {
    auto q = deep_links_state(app);
    std::lock_guard lock(q->mu);
    // Swapping with an empty vector hands each link out once and keeps the JSON work outside the
    // lock; a second call right after gets an empty array.
    taken.swap(q->links);
  }
  ojson out = ojson::array();
  for (auto& l : taken) out.push_back(std::move(l));
  return out;
}

ojson take_sala_links(AppHandle& app) {
  std::vector<SalaLink> taken;
  {
    auto q = sala_links_state(app);
    std::lock_guard lock(q->mu);
    taken.swap(q->links);
  }
  ojson out = ojson::array();
  for (const auto& l : taken) out.push_back(sala_link_to_json(l));
  return out;
}

}  // namespace velmora::app
