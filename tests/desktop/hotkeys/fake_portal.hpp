#pragma once
// A stand-in for the desktop portal's global shortcuts on the test session
// bus: owns org.freedesktop.portal.Desktop, answers CreateSession and
// BindShortcuts through request objects and their Response signals, and lets
// the test send Activated, Deactivated and the session's Closed signals.
#include <gio/gio.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmora::hotkeys::test {

class FakePortal {
 public:
  struct Options {
    std::uint32_t create_response = 0;  // 0 success, 1 cancelled, 2 other
    std::uint32_t bind_response = 0;
    bool list_ptt = true;  // whether the bound list names "ptt"
    std::string trigger_description = "Ctrl+Alt";
  };
  struct Shortcut {
    std::string id;
    std::map<std::string, std::string> props;  // string properties only
  };

  FakePortal() : FakePortal(Options{}) {}
  explicit FakePortal(Options o);
  ~FakePortal();
  FakePortal(const FakePortal&) = delete;
  FakePortal& operator=(const FakePortal&) = delete;

  // Whether the bus name is ours.
  bool ok() const { return owned_; }

  void activate(const std::string& id = "ptt") { shortcut_signal("Activated", id); }
  void deactivate(const std::string& id = "ptt") { shortcut_signal("Deactivated", id); }
  // The session ends on the portal's side.
  void close_session();
  // The portal leaves the bus.
  void leave_bus();

  std::vector<Shortcut> bound() const;
  bool session_closed_by_client() const;
  std::string session_path() const;

 private:
  void run();
  void shortcut_signal(const char* member, const std::string& id);
  static void on_method(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* iface,
                        const gchar* method, GVariant* params, GDBusMethodInvocation* inv, gpointer self);
  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                   GError**, gpointer);

  Options opts_;
  std::thread thread_;
  GMainContext* ctx_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* conn_ = nullptr;
  bool owned_ = false;

  mutable std::mutex mu_;
  std::condition_variable ready_cv_;
  bool ready_ = false;
  std::string client_;   // unique name of the client that created the session
  std::string session_;  // its session object
  guint session_reg_ = 0;
  bool client_closed_ = false;
  std::vector<Shortcut> bound_;
};

}  // namespace velmora::hotkeys::test
