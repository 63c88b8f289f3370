#pragma once
// The sound server through its own client library (libpulse; PipeWire's
// PulseAudio server speaks the same protocol). One client per process holds
// one connection and one thread, "vt-pulse", on which every stream's callbacks
// run. It keeps the server's devices, their descriptions and the defaults as
// the server last reported them, and learns of every change from the server's
// notifications, so that reading them costs no round trip.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::pulse {

// A sink or a source as the server describes it.
struct Device {
  uint32_t index = 0;
  std::string name;         // the server's name: "alsa_input.pci-0000_00_1f.3.analog-stereo"
  std::string description;  // what the user sees: "Built-in Audio Analog Stereo"
  uint32_t rate = 0;        // the device's own sample rate
  uint8_t channels = 0;
  bool hardware = false;   // a sound card, not a module's virtual device
  std::string monitor_of;  // sources: the sink whose monitor this is (empty for other sources)
  std::string monitor;     // sinks: the name of their monitor source
  bool operator==(const Device&) const = default;
};

// A module the server has loaded (a null sink, a loopback...).
struct Module {
  uint32_t index = 0;
  std::string name;      // "module-loopback"
  std::string argument;  // as it was loaded: "source=velmora_speaker.monitor ..."
  bool operator==(const Module&) const = default;
};

// What the server last reported.
struct ServerState {
  std::string server_name;  // "pulseaudio", "PulseAudio (on PipeWire 0.3.65)"
  std::string server_version;
  std::string default_sink;
  std::string default_source;
  std::vector<Device> sinks;  // in the server's order
  std::vector<Device> sources;
  std::vector<Module> modules;
  // Moves on with every change the server reported (0: nothing read yet).
  uint64_t generation = 0;

  const Device* sink(std::string_view name) const;
  const Device* source(std::string_view name) const;
};

enum class SampleFormat { S16, F32 };

// Events of a running stream, delivered on the client's thread.
enum class StreamEvent {
  Underflow,  // playback: the server found the buffer empty
  Overflow,   // record: the server had to drop audio we did not take in time
  Failed,     // the device went away or the server ended the stream
};

struct StreamSpec {
  bool playback = true;
  // A sink (playback) or source (record) name; empty: the server's default.
  std::string device;
  SampleFormat format = SampleFormat::S16;
  uint32_t rate = 48000;
  uint8_t channels = 2;
  std::string name;  // the stream's name in the server's mixer
  // Playback: the server keeps `latency` of audio queued and asks for more
  // `request` at a time. Record: the server hands over `latency` at a time.
  std::chrono::microseconds latency{40000};
  std::chrono::microseconds request{10000};
  // A stream on a named device stays there (and fails when the device goes);
  // with `follow` the server moves it to another device instead.
  bool follow = false;
  // Connected but not moving audio until `Stream::start`.
  bool corked = false;
};

struct StreamCallbacks {
  // Playback: fill the whole buffer (whole frames).
  std::function<void(std::span<std::byte>)> fill;
  // Record: one piece of captured audio (whole frames).
  std::function<void(std::span<const std::byte>)> data;
  std::function<void(StreamEvent)> event;
};

// What the server granted a stream, in bytes.
struct BufferMetrics {
  uint32_t maxlength = 0, tlength = 0, prebuf = 0, minreq = 0, fragsize = 0;
};

class Client;

// A connected stream. Destroying it disconnects it; once the destructor has
// returned none of its callbacks runs any more.
class Stream {
 public:
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // Lets a stream opened corked move audio.
  void start();

  uint64_t underflows() const;
  uint64_t overflows() const;
  // How often the client's thread moved audio for this stream.
  uint64_t wakeups() const;
  const BufferMetrics& buffer() const { return metrics_; }
  // The device the server connected the stream to.
  const std::string& device() const { return device_; }

  struct Impl;

 private:
  friend class Client;
  explicit Stream(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
  BufferMetrics metrics_;
  std::string device_;
};

// Unregisters its watcher when destroyed; after that the watcher is not called
// again.
class Watch {
 public:
  Watch() = default;
  Watch(Watch&&) noexcept = default;
  Watch& operator=(Watch&&) noexcept;
  ~Watch();

 private:
  friend class Client;
  Watch(std::weak_ptr<Client> client, uint64_t id) : client_(std::move(client)), id_(id) {}
  void release();
  std::weak_ptr<Client> client_;
  uint64_t id_ = 0;
};

// A descriptor read on the client's thread (`Client::watch_readable`).
// Destroying it ends the watch; once the destructor has returned the callback
// does not run any more.
class ReadWatch {
 public:
  ReadWatch();
  ReadWatch(ReadWatch&& o) noexcept;
  ReadWatch& operator=(ReadWatch&& o) noexcept;
  ~ReadWatch();
  void reset();

  struct Impl;

 private:
  friend class Client;
  explicit ReadWatch(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

class Client : public std::enable_shared_from_this<Client> {
 public:
  // `server`: a server address ("unix:/run/user/1000/pulse/native"); empty: the
  // library's own choice ($PULSE_SERVER, then the user's runtime folder).
  static std::shared_ptr<Client> create(std::string server = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The server's state, connecting first when there is no connection (waiting
  // up to `timeout`). While the server cannot be reached, a new attempt is
  // made at most once a second; in between the last failure is answered.
  std::expected<ServerState, std::string> state(std::chrono::milliseconds timeout = std::chrono::seconds(3));
  // The same after one round trip to the server: every change the server made
  // before it (a module another program has just loaded) is in it.
  std::expected<ServerState, std::string> synced_state(std::chrono::milliseconds timeout = std::chrono::seconds(3));
  // Whether the server answers one round trip within `timeout` (false without
  // a connection).
  bool answers_within(std::chrono::milliseconds timeout);
  // The state without connecting: nothing when there is no connection.
  std::optional<ServerState> cached_state() const;
  bool connected() const;

  // Calls `on_change` on the client's thread after every change of the
  // server's state (and after a reconnection). It must be short and must not
  // call back into the client.
  [[nodiscard]] Watch watch(std::function<void(const ServerState&)> on_change);

  // Calls `on_readable` on the client's thread whenever `fd` has something to
  // read or has ended, in the turns the thread takes for the streams anyway:
  // what arrived between two turns is read in one call, and a reader here
  // costs no thread and no wake-up of its own while streams run. Returning
  // false ends the watch (the descriptor ended). Like a stream's callbacks,
  // `on_readable` must be short and must not call back into the client; the
  // descriptor must not block (O_NONBLOCK) and stays the caller's.
  [[nodiscard]] ReadWatch watch_readable(int fd, std::function<bool()> on_readable);

  // Waits `timeout` for the stream, and `timeout` more each time the server
  // still answers a round trip meanwhile (up to the library's 30 s).
  std::expected<std::unique_ptr<Stream>, std::string> open(const StreamSpec& spec, StreamCallbacks callbacks,
                                                           std::chrono::milliseconds timeout = std::chrono::seconds(3));

  struct Impl;

 private:
  friend class Watch;
  friend class Stream;
  explicit Client(std::string server);
  void unwatch(uint64_t id);
  std::unique_ptr<Impl> impl_;
};

// How many requests the sound server has answered on the process's
// connections: what a start that waits on the server counts as progress.
uint64_t answers();

// The process-wide client (connects on first use).
std::shared_ptr<Client> client();
// Replaces the process-wide client (tests pointing the process at another
// server); nullptr goes back to the default server.
void set_client(std::shared_ptr<Client> c);

}  // namespace velmora::pulse
