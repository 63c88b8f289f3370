#pragma once
// Links of the "velmora" scheme: sign-in callbacks ("velmora://auth/...") queued
// for the sign-in window, and room links ("velmora://sala/<room>?hear=&speak=&go=1")
// queued for the rooms view. The views pull both queues; the events carry no data.
#include "app/state.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::shell {
class Shell;
}

namespace velmora::app {

inline constexpr std::size_t kMaxDeepLinkBytes = 4096;
inline constexpr std::size_t kMaxRoomLinks = 5;
inline constexpr std::size_t kMaxQueuedSignInLinks = 32;

// Nothing when the text is not a room link; an invalid link when its room id is not acceptable.
std::optional<SalaLink> parse_sala_link(std::string_view text);

// Trims, then queues a sign-in link when it begins "velmora://", is at most
// 4096 bytes and is not queued yet. Caller holds the DeepLinks lock.
bool queue_sign_in_link_locked(DeepLinks& q, std::string_view text);

// Appends room links (an equal entry moves to the end; only the five newest stay).
void queue_sala_links(SalaLinks& q, const std::vector<SalaLink>& links);

// Links opened while the application runs (by the desktop or a second launch).
void on_open_url(shell::Shell& app, const std::vector<std::string>& urls);

// Links the process was started with: queued without events or focus changes.
void queue_start_links(AppHandle& app, const std::vector<std::string>& urls);

// The two commands: drain a queue.
ojson take_deep_links(AppHandle& app);
ojson take_sala_links(AppHandle& app);

}  // namespace velmora::app
