#pragma once
// Our web-view shell on GTK 3 and WebKitGTK: windows by label built from the
// application's configuration, the command bridge between pages and native
// code, events to the views, the page scheme that serves the embedded front
// end, and the desktop services the application uses (single instance, deep
// links, dialogs, key-value store files, URL opener, clipboard, notifications,
// global shortcuts, exit and restart).
//
// Threads: every window operation happens on the GTK main thread. Other threads
// post closures with run_on_main (or run_on_main_wait for an answer); emit and
// emit_to may be called from any thread.
//
// Page side (injected at document start into pages of the page scheme, in app
// windows only), window.__VELMORA__:
//   invoke(cmd, args) -> Promise: resolves with the JSON answer (a Uint8Array for
//                       binary answers), rejects with the plain error value.
//   listen(event, handler) -> Promise<unlisten>; handler gets {event, id, payload}.
//   emit(event, payload), emitTo(label, event, payload): events between windows.
//   window.{label, startDragging(), startResizeDragging(), setTitle(t), hide(),
//           show(), outerPosition(), currentMonitor(), onMoved(handler),
//           isShown() (whether the window is on screen, null before the shell
//           said), onShown(handler)}.
#include "base/common/app_handle.hpp"
#include "base/common/json.hpp"
#include "desktop/shell/embedded_pages.hpp"
#include "desktop/shell/store.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace velmora::shell {

// The scheme that serves the embedded pages; every app page has this origin.
inline constexpr const char* kPageScheme = "vtapp";
inline constexpr const char* kPageOrigin = "vtapp://localhost";

class Window;

// Per-window hooks of a remote page (the meeting window). They run on the main
// thread, called by the web engine.
enum class NavigationDecision { Allow, Block };
struct NavigationRequest {
  std::string uri;
  bool redirect = false;    // a server redirect of a navigation already under way
  bool new_window = false;  // the page asked for a window of its own (never opened)
  // The user started it (a click, a key). Frame loads and scripts running on
  // their own are not; the web engine does not say which frame navigates.
  bool user_gesture = false;
};
struct PermissionRequest {
  enum class Kind { UserMedia, Geolocation, Notifications, PointerLock, Other };
  Kind kind = Kind::Other;
  bool audio = false, video = false, display = false;  // UserMedia: the devices asked for
};
// Default leaves the request to the web engine, which refuses it.
enum class PermissionAnswer { Allow, Default };

struct WindowConfig {
  std::string label;
  std::string url;  // a page of the embedded table ("index.html") or, for remote windows, an http(s) address
  std::string title;
  double width = 800, height = 600;
  std::optional<double> min_width, min_height, max_width, max_height, x, y;
  bool create = true, center = false, visible = true, focus = true, resizable = true, maximizable = true,
       minimizable = true, closable = true, decorations = true, transparent = false, always_on_top = false,
       skip_taskbar = false, shadow = true, drag_drop = true;
  std::optional<std::string> theme;                       // "Light" or "Dark"
  std::optional<std::array<std::uint8_t, 4>> background;  // red, green, blue, alpha
  // A remote page (the meeting window): no bridge, not served by the page scheme.
  bool remote = false;
  // A window made hidden whose page loads only when it is first shown or
  // Window::load_page asks for it, so a start loads only the pages it shows.
  // Until then the window takes no scripts (events to it are dropped: its page
  // reads the state it needs when it loads).
  bool page_on_first_use = false;
  // Remote windows only: decides every navigation (redirects and new-window
  // requests included). Without it a remote window may browse any http(s) page.
  // A new-window request is never opened as a window: an allowed one goes to the
  // browser. Blocking has no side effect of its own; the hook does what it wants.
  std::function<NavigationDecision(Window&, const NavigationRequest&)> on_navigation;
  // Remote windows only: answers device and other permission requests. Without
  // it every request of a remote page is refused.
  std::function<PermissionAnswer(Window&, const PermissionRequest&)> on_permission;
  // Every change of the page's document title, in order.
  std::function<void(Window&, const std::string&)> on_title_changed;
};

struct AppConfig {
  std::string identifier;  // also the single-instance bus name
  std::string product_name;
  std::string executable_name;  // names the desktop entry of the link handler
  std::string version;
  std::vector<WindowConfig> windows;  // static windows, created in this order
  std::vector<std::string> deep_link_schemes;
  std::span<const EmbeddedFile> pages;
  std::string dev_url;  // when set, app pages come from this origin instead of the table
  std::vector<std::string> updater_endpoints;
  std::string updater_pubkey;
  std::vector<unsigned char> window_icon_png;
  // Labels whose pages may use the bridge's window operations, and those operations.
  std::set<std::string> permitted_labels;
  std::set<std::string> window_ops;
  // The events a page may send (broadcast or to one window); every other event
  // belongs to the native side, and a page's attempt is refused.
  std::set<std::string> page_events;
  // Where the web views keep their data (localStorage); empty: the WebKit default.
  std::string webview_data_dir, webview_cache_dir;
  // Whether the web views composite their layers on the graphics card. Unset:
  // only when the machine has one (see has_render_node); without one, WebKit's
  // compositing runs on Mesa's software rasteriser and costs far more than
  // drawing without it. A transparent window is composited all the same while
  // the screen has a compositing manager (see fit_transparency).
  std::optional<bool> composited;
};

// The largest message a page may send over the bridge, in bytes: the views send
// settings, texts and small records, so more than this is a runaway or a hostile page.
inline constexpr std::size_t kMaxBridgeMessageBytes = 4u << 20;

// Whether the machine offers a graphics card for rendering (a DRM render node
// such as /dev/dri/renderD128 that this process may open).
bool has_render_node();

// One answer per invocation; later answers are dropped. May be used from any thread.
class Reply {
 public:
  virtual ~Reply() = default;
  void ok(const ojson& value) { send(true, value.dump(), false); }
  void ok_json(const json& value) { send(true, value.dump(), false); }
  void ok_bytes(std::span<const unsigned char> bytes);
  void err(const ojson& value) { send(false, value.dump(), false); }
  void err_text(std::string_view text) { err(ojson(std::string(text))); }
  bool answered() const { return done_.load(); }

 protected:
  // payload: JSON text, or base64 when binary.
  virtual void deliver(bool ok, std::string payload, bool binary) = 0;

 private:
  void send(bool ok, std::string payload, bool binary) {
    if (done_.exchange(true)) return;
    deliver(ok, std::move(payload), binary);
  }
  std::atomic<bool> done_{false};
};

struct Invocation {
  std::string command;
  json args = json::object();
  bool bytes_payload = false;  // the page sent raw bytes instead of an argument object
  std::vector<unsigned char> bytes;
  std::string window_label;
  std::shared_ptr<Reply> reply;
  // The first key given twice in one object of the page's message: parsing
  // keeps only the last, so decoders that refuse a repeated key learn it here.
  std::optional<std::string> duplicate_key = std::nullopt;
};

class Shell;

class Window {
 public:
  ~Window();
  const std::string& label() const { return config_.label; }
  const WindowConfig& config() const { return config_; }
  Shell& shell() const { return *shell_; }

  // Main thread only. Operations on a window that is gone fail quietly.
  void show();
  void hide();
  void center();
  void unminimize();
  void set_focus();
  void close();  // asks to close, as the user would (window events run)
  void destroy();
  bool is_visible() const;
  bool is_minimized() const;
  double scale_factor() const;
  // The frame, decorations included: top-left corner and size, physical pixels.
  struct OuterBounds {
    int x = 0, y = 0, width = 0, height = 0;
  };
  std::expected<OuterBounds, std::string> outer_bounds() const;
  // Top-left corner of the frame, physical pixels.
  std::expected<std::pair<int, int>, std::string> outer_position() const;
  // Outer size, physical pixels.
  std::expected<std::pair<int, int>, std::string> outer_size() const;
  // Logical size (of the inside, without the window manager's frame).
  std::expected<void, std::string> set_size(double width, double height);
  // Logical size of the whole frame, as outer_size reports it (divided by the
  // scale): saved outer sizes come back as they were instead of growing by the
  // title bar at every close and reopen. The frame is learnt while the window
  // is shown; until then the inside gets the whole size and is corrected as
  // soon as the frame is known.
  std::expected<void, std::string> set_outer_size(double width, double height);
  // Physical position.
  std::expected<void, std::string> set_position(int x, int y);
  void set_title(const std::string& title);
  // Draws the whole window at `opacity` (0..1): the toolkit lays the page's
  // picture over the screen at that opacity, so the page draws itself opaque.
  // Only an X11 desktop with a compositing manager can: elsewhere the window
  // stays opaque and the error says why (the page then draws it itself).
  std::expected<void, std::string> set_opacity(double opacity);
  // Moves the window (or resizes it from its bottom-right corner) with the
  // pointer, whose main button the page saw pressed: the drag the user started.
  void start_drag(bool resize);
  // The page's tooltip again for what lies under the pointer, after a title
  // there changed while the pointer rested.
  void refresh_tooltip();
  void set_always_on_top(bool on);
  void load_url(const std::string& url);
  // Whether the page of a `page_on_first_use` window has not been asked for yet.
  bool page_pending() const { return !pending_url_.empty(); }
  // Loads the page of a `page_on_first_use` window if it has not been, with
  // `query` (without "?") when given; nothing otherwise.
  void load_page(const std::string& query = "");
  std::string current_uri() const;
  // Whether the page last asked for has finished loading (its load event has
  // run). The address is known as soon as a load is asked for, long before the
  // document it names is there to run scripts.
  bool page_loaded() const { return page_loaded_; }
  // Runs script in the page (no answer).
  void eval(const std::string& script);
  // Same, counted in `in_flight` until the page has run it (or is gone); a page
  // not loaded yet takes no script and counts nothing.
  void eval_counted(const std::string& script, const std::shared_ptr<std::atomic<int>>& in_flight);
  // Native handles for the layers that need them (click-through, docking).
  void* gtk_window() const { return gtk_window_; }
  void* web_view() const { return web_view_; }

 private:
  friend class Shell;
  friend struct WindowCallbacks;
  Window(Shell* shell, WindowConfig cfg) : shell_(shell), config_(std::move(cfg)) {}
  Shell* shell_;
  WindowConfig config_;
  void* gtk_window_ = nullptr;  // GtkWindow*
  void* web_view_ = nullptr;    // WebKitWebView*
  void* content_manager_ = nullptr;
  std::string pending_url_;  // the page a `page_on_first_use` window has not loaded yet
  bool page_loaded_ = false;
  // The page last asked for, until it has come, failed or been given up.
  std::string requested_url_;
  // The page the window shows (the address last committed, else the one last
  // asked for), kept while the window lives: a page whose web process went
  // away is loaded again from it. Empty before the window's first page.
  std::string page_url_;
  // Pages lost in a row with none finishing in between, and whether the last
  // load failed (a failure is an answer, not a loss).
  int page_losses_ = 0;
  bool load_failed_ = false;
  // How the view's web process last ended, as the web engine told (empty when
  // it did not): said in the log when the page is found lost.
  std::string process_end_;
  // The page asked for waits for the first view's page to commit (ask_load).
  bool load_held_ = false;
  // Whether the view's load has reached its web process (committed): false
  // from a load's start, or the page's loss, until then.
  bool page_committed_ = false;
  // Counts the loads started, so that a load watch follows only its own.
  unsigned load_serial_ = 0;
  // What the page was last told of its window being on screen (none since its
  // load finished).
  std::optional<bool> told_shown_;
  // Tells the page whether its window is on screen (shown and not minimised),
  // when that changed since it was last told.
  void tell_shown();
  // What a transparent window's page was last told of the screen's compositing
  // manager (none since its load finished), and the telling: without one the
  // window system draws no window's transparency, so a page's transparency
  // control has nothing to act on.
  std::optional<bool> told_composited_;
  void tell_composited(bool composited);
  // The application asks for a page: losses are counted anew.
  void request_load(const std::string& url);
  // Asks for `url`, at once or, for another view than the first, once the
  // first view's page has committed (Shell::Impl::holds_load).
  void ask_load(const std::string& url);
  // The page asked for goes to the web engine, and a watch follows its load.
  void start_load();
  void watch_load(unsigned serial, int round);
  // Whether the view shows nothing although the window has a page: no address,
  // nothing loading, no failure, no load held.
  bool page_lost() const;
  // The page was found lost: loaded again, or given up after too many losses.
  void load_lost_page();
  int last_x_ = INT32_MIN, last_y_ = INT32_MIN, last_w_ = -1, last_h_ = -1;
  // A move drag of the user's: when it began, or when it last moved the window
  // (steady-clock milliseconds); none once it is over.
  std::optional<std::int64_t> user_move_ms_;
  // When the drag's button was seen let go; none while it is held.
  std::optional<std::int64_t> drag_released_ms_;
  bool drag_watch_ = false;  // the button is being watched
  void watch_drag_release();
  // Whether a move the window system reports now comes from the user's drag.
  bool moved_by_user();
  bool centered_once_ = false;
  // A place asked for while the window was hidden (logical pixels): its next
  // showing keeps that one rather than the place it had.
  std::optional<std::pair<int, int>> placed_while_hidden_;
  // Frame minus inside, logical pixels, as last seen on screen.
  mutable std::optional<std::pair<int, int>> frame_extra_;
  // An outer size asked for before the frame was known.
  std::optional<std::pair<double, double>> pending_outer_;
  void apply_pending_outer_size();
  void learn_frame_extra(void* gdk_window) const;  // GdkWindow*
  // The frame from the window system once the window is mapped, else from
  // GTK's own record; `learn_frame` also learns the frame's widths (an X round
  // trip, which the position alone does not need).
  std::expected<OuterBounds, std::string> outer_frame(bool learn_frame) const;
};

struct WindowEvent {
  enum class Kind { CloseRequested, Moved, Resized, Focused, Destroyed };
  Kind kind;
  int x = 0, y = 0;  // Moved: new outer position (physical)
  // Moved: the user is moving the window with the pointer (a drag its page
  // started with start_dragging), or has just let it go. Moves of the window
  // manager's (placing a window that is shown, keeping it off a panel) and of
  // the program are not.
  bool by_user = false;
  int width = 0, height = 0;   // Resized: new outer size (physical)
  bool focused = false;        // Focused
  bool prevent_close = false;  // CloseRequested: set to keep the window
};

struct RunEvent {
  enum class Kind { ExitRequested, Exit };
  Kind kind;
  std::optional<int> code;  // ExitRequested: none when the last window closed
  bool prevent = false;     // ExitRequested: set to refuse (ignored for a restart)
};

// Exit code that the restart uses; it cannot be refused.
inline constexpr int kRestartExitCode = 2147483647;

enum class DialogButtons { Ok, OkCancel, YesNo, OkCancelCustom };
struct DialogAnswer {
  enum class Kind { Ok, Cancel, Yes, No, Custom } kind = Kind::Cancel;
  std::string text;  // Custom
};

class Shell : public AppHandle {
 public:
  explicit Shell(AppConfig config);
  ~Shell() override;
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  const AppConfig& config() const { return config_; }

  // ---- handlers (set before run) ----
  // Returns true when it took the invocation; false answers "Command {} not found".
  std::function<bool(Invocation&&)> invoke_handler;
  std::function<void(Window&, WindowEvent&)> on_window_event;
  std::function<void(RunEvent&)> on_run_event;
  std::function<std::expected<void, std::string>(Shell&)> setup;
  // Second launch: its arguments and working folder.
  std::function<void(std::vector<std::string>, std::string)> on_second_instance;
  // Global shortcut pressed (true) or released (false).
  std::function<void(const std::string&, bool)> on_shortcut;

  // ---- life cycle ----
  // Prepares GTK (main thread). False when there is no display.
  bool init_gtk();
  // Creates the static windows, calls setup, runs the event loop until exit.
  // Returns the exit code. Restart re-executes the program after the loop.
  std::expected<int, std::string> run();
  // Asks to exit with a code (any thread); the run-event handler may refuse it.
  void request_exit(int code);
  // Asks to restart (any thread); cannot be refused.
  void request_restart();
  bool on_main_thread() const;
  std::thread::id main_thread_id() const;

  // ---- main thread ----
  void run_on_main(std::function<void()> fn);
  template <class F>
  auto run_on_main_wait(F&& fn) -> decltype(fn()) {
    using R = decltype(fn());
    if (on_main_thread()) return fn();
    auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
    auto fut = task->get_future();
    run_on_main([task] { (*task)(); });
    return fut.get();
  }

  // ---- work off the main thread ----
  // A hold keeps the shell from being destroyed while work that uses it runs on
  // another thread: destruction waits for every hold to be released, running the
  // main loop meanwhile so that the work can still reach the main thread. No hold
  // is granted once destruction has begun.
  struct HoldCount;
  class Hold {
   public:
    explicit Hold(std::shared_ptr<HoldCount> count) : count_(std::move(count)) {}
    Hold(Hold&&) noexcept = default;
    Hold& operator=(Hold&&) = delete;
    ~Hold();

   private:
    std::shared_ptr<HoldCount> count_;
  };
  std::optional<Hold> hold();

  Window* window(std::string_view label);                                      // main thread
  std::vector<Window*> windows();                                              // main thread
  std::expected<Window*, std::string> create_window(const WindowConfig& cfg);  // main thread

  // ---- events (any thread) ----
  void emit(std::string_view event, const ojson& payload) override;
  void emit_to(std::string_view label, std::string_view event, const ojson& payload) override;
  // Same, with the shell's own checks reported (invalid event name, no window).
  std::expected<void, std::string> try_emit_to(std::string_view label, std::string_view event, const ojson& payload);
  // One script a view for all of them: a frame's worth of a busy run's news
  // costs each page one evaluation instead of one an event.
  void emit_all(const std::vector<ViewEvent>& events) override;
  // A view has not yet run the last of those deliveries.
  bool views_busy() const override;

  // ---- services ----
  // Single instance: true when this process is the running instance (or no bus
  // exists); false after the arguments went to the running one.
  bool claim_single_instance(const std::vector<std::string>& argv);
  // Deep links.
  // Names this executable as the desktop's handler of the configured schemes
  // (a desktop entry "<executable name>-handler.desktop" in the user's data folder).
  // Works from a copy of the configuration alone, so that a job run later on
  // another thread never reaches into a shell that may have gone meanwhile.
  static std::expected<void, std::string> register_deep_link_schemes(const AppConfig& config);
  void on_open_url(std::function<void(std::vector<std::string>)> fn);
  void raise_open_urls(std::vector<std::string> urls);
  std::optional<std::vector<std::string>> started_with_urls() const;
  void set_start_args(std::vector<std::string> argv) { start_args_ = std::move(argv); }
  // URL opener (http, https, mailto, tel). The default opener is the desktop's
  // xdg-open; url_opener replaces it (tests record what would open).
  std::function<std::expected<void, std::string>(const std::string&)> url_opener;
  std::expected<void, std::string> open_url(const std::string& url);
  // Clipboard (plain text).
  std::expected<void, std::string> write_clipboard(const std::string& text);
  std::expected<std::string, std::string> read_clipboard();
  // Desktop notification; failures of the notification service are not reported.
  void notify(const std::string& title, const std::string& body);
  // Blocking message dialog; call from a thread other than the main thread.
  // `destructive`: the OK button does what cannot be undone (signing out) and
  // is drawn in the desktop theme's danger colour.
  DialogAnswer ask(const std::string& title, const std::string& message, DialogButtons buttons,
                   const std::string& ok_label = "", const std::string& cancel_label = "", bool destructive = false);
  // Global shortcuts ("Ctrl+Alt+L"); main thread.
  std::expected<void, std::string> register_shortcut(const std::string& accelerator);
  void unregister_shortcut(const std::string& accelerator);
  // Key-value store files under the data folder.
  std::shared_ptr<KvStore> store(const std::string& file_name);

  // Makes what the web views keep (their data and cache folders) the user's
  // alone, should anything there have come out otherwise: the exit runs it.
  void make_web_data_private();

  // Internal entry points for the GTK callbacks.
  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  // Evaluates the script in every local view, on the main thread (counted in
  // `in_flight` when given).
  void broadcast(std::string script, std::shared_ptr<std::atomic<int>> in_flight = nullptr);

  friend struct WindowCallbacks;
  AppConfig config_;
  std::unique_ptr<Impl> impl_;
  std::vector<std::string> start_args_;
};

// The shell behind the handle a desktop module's command body gets: the views'
// commands only ever come through it (any other handle throws std::bad_cast,
// which the dispatcher answers as the command's failure).
Shell& shell_of(AppHandle& app);

// Base64 (standard alphabet, padded).
std::string base64_encode(std::span<const unsigned char> bytes);
std::optional<std::vector<unsigned char>> base64_decode(std::string_view text);

// Whether the opener may hand this address to the desktop: it begins "http://",
// "https://", "mailto:" or "tel:" and holds no control character; else the reason.
std::expected<void, std::string> openable_url(std::string_view url);

// Whether an event name is one the shell accepts (letters, digits, "-", "/", ":", "_").
bool valid_event_name(std::string_view name);

// Is this address one of the app's own pages (the page scheme, or the opted-in
// development server's origin)?
bool is_app_origin(std::string_view uri, std::string_view dev_url);

}  // namespace velmora::shell
