// The stand-in translation server program: started as the application's tests
// start it, spoken to with a plain WebSocket client, its script checked.
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/common/spawn.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using json = nlohmann::json;

// Without the variable the path is relative to the current directory, so the test then has to be
// started from the build directory.
std::string program() {
  const char* b = std::getenv("VELMORA_BINARY_DIR");
  return std::string(b ? b : ".") + "/tests/support/velmora_translation_standin";
}

// The program as a child: stdout read line by line, stderr kept whole.
class Standin {
 public:
  explicit Standin(std::vector<std::string> args) {
    int out[2], err[2];
    // O_CLOEXEC keeps the raw pipe ends from leaking into programs that are started, where a stray
    // write end would hold off the end of the output.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
    std::vector<std::string> argv = {program()};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = velmora::spawn_child(argv,
                                {.out = velmora::ChildStream::from(out[1]), .err = velmora::ChildStream::from(err[1])})
               .value_or(-1);
    // The parent's copies of the write ends must go, or reading would never see the end of the
    // output after the program exits.
    close(out[1]);
    close(err[1]);
    out_ = fdopen(out[0], "r");
    err_fd_ = err[0];
  }
  ~Standin() {
    // Kills only a program that started and has not been waited for. The check for a positive id
    // matters, since kill with -1 would signal every process it may reach.
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      velmora::wait_child(pid_);
    }
    if (out_) fclose(out_);
    if (err_fd_ >= 0) close(err_fd_);
  }
  // The next line on stdout as JSON; null at the end of the output.
  json next() {
    char* line = nullptr;
    size_t cap = 0;
    ssize_t n = getline(&line, &cap, out_);
    // Parsing without exceptions makes a line that is not JSON a discarded value, while null is
    // kept for the end of the output.
    json j = n > 0 ? json::parse(std::string(line, n), nullptr, false) : json();
    // getline allocates the buffer and may do so even when it reads nothing, so it is freed in
    // both cases.
    free(line);
    return j;
  }
  // Lines until one with this event (and index, when given); null at the end.
  json until(const std::string& event, std::optional<int> index = std::nullopt) {
    // Lines that do not match are read and lost, so events have to be asked for in the order they
    // are printed. It blocks until a line comes, and a line that is not JSON ends the search like
    // the end of the output.
    for (;;) {
      json j = next();
      if (j.is_null() || j.is_discarded()) return nullptr;
      if (j.value("event", "") == event && (!index || j.value("index", -1) == *index)) return j;
    }
  }
  // Reads until the program closes its stderr, so it returns only once the program has ended or is
  // ending.
  std::string stderr_text() {
    std::string s;
    char buf[512];
    ssize_t n;
    while ((n = read(err_fd_, buf, sizeof buf)) > 0) s.append(buf, n);
    return s;
  }
  int wait() {
    const auto st = velmora::wait_child(pid_);
    // An exit by signal is reported the way a shell does, as 128 plus the signal number: SIGKILL
    // gives 137. Storing the status also tells the destructor that there is nothing left to kill.
    status_ = !st ? -1 : WIFEXITED(*st) ? WEXITSTATUS(*st) : 128 + WTERMSIG(*st);
    return *status_;
  }
  void stop() { kill(pid_, SIGTERM); }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  int err_fd_ = -1;
  std::optional<int> status_;
};

struct Client {
  // Declared before the stream because members are built in this order and the stream needs the
  // context.
  asio::io_context ioc;
  websocket::stream<tcp::socket> ws{ioc};

  explicit Client(int port) {
    tcp::resolver r(ioc);
    asio::connect(ws.next_layer(), r.resolve("127.0.0.1", std::to_string(port)));
    ws.handshake("127.0.0.1", "/ws");
  }
  void send(const json& j) {
    // The frame type is a setting of the stream that lasts until changed, so each send sets its
    // own.
    ws.text(true);
    ws.write(asio::buffer(j.dump()));
  }
  void send_audio(std::size_t bytes) {
    std::vector<std::uint8_t> b(bytes, 0);
    ws.binary(true);
    ws.write(asio::buffer(b));
  }
  // Next frame: text as JSON, binary as its size in {"binary": n}.
  json read() {
    // Blocks until one whole message is in, so a missing message shows up as a hang and not as a
    // failed check.
    beast::flat_buffer buf;
    ws.read(buf);
    if (!ws.got_text()) return {{"binary", buf.size()}};
    return json::parse(beast::buffers_to_string(buf.data()));
  }
};

TEST(TranslationStandin, ServesTheScriptOfTheHellosLaneAndReportsWhatItSaw) {
  // The "out" lane waits for 640 bytes of audio, sends a partial, then three numbered sentences,
  // then a 100 ms tone. Any lane without steps of its own takes "default".
  json script = {
      {"ready", {{"stage", "ready"}}},
      {"lanes",
       {{"out",
         {{{"wait_audio", 640}},
          {{"send", {{"type", "partial"}, {"text", "olá"}}}},
          {{"repeat",
            {{"count", 3},
             {"every_ms", 10},
             {"steps",
              {{{"send", {{"type", "sentence"}, {"seq", "{n}"}, {"src", "frase {n}"}, {"dst", "line {n}"}}}}}}}}},
          {{"tone", {{"ms", 100}, {"hz", 440}}}}}},
        {"default", {{{"send", {{"type", "partial"}, {"text", "outra"}}}}}}}}};
  Standin s({"--script-json", script.dump()});
  json listening = s.until("listening");
  ASSERT_FALSE(listening.is_null()) << s.stderr_text();
  // No port was given, so the number printed here is the only way to learn it.
  int port = listening["port"];
  EXPECT_EQ(listening["url"], "ws://127.0.0.1:" + std::to_string(port) + "/ws");

  Client out(port);
  out.send({{"type", "hello"}, {"mode", "out"}, {"src", "pt"}, {"dst", "en"}, {"token", "secret-token"}});
  EXPECT_EQ(out.read(), (json{{"type", "ready"}, {"stage", "ready"}}));
  json hello = s.until("hello");
  EXPECT_EQ(hello["hello"], (json{{"type", "hello"}, {"mode", "out"}, {"src", "pt"}, {"dst", "en"}}))
      << "the token is never printed";

  // Nothing is sent before the audio the step waits for.
  out.send_audio(320);
  // Two frames of 320 bytes make up the 640 the script waits for, so the wait adds up over several
  // frames.
  out.send_audio(320);
  EXPECT_EQ(out.read(), (json{{"type", "partial"}, {"text", "olá"}}));
  // A value that is just "{n}" arrives as a number, as "seq" shows; inside longer text it becomes
  // digits. Counting starts at 1.
  for (int n = 1; n <= 3; ++n)
    EXPECT_EQ(out.read(), (json{{"type", "sentence"},
                                {"seq", n},
                                {"src", "frase " + std::to_string(n)},
                                {"dst", "line " + std::to_string(n)}}));
  std::size_t voice = 0;
  // 100 ms of 16 kHz 16-bit audio is 1600 samples or 3200 bytes, which makes five frames of 640.
  while (voice < 3200) {
    json f = out.read();
    ASSERT_TRUE(f.contains("binary")) << f;
    EXPECT_EQ(f["binary"], 640u) << "20 ms frames of 16 kHz 16-bit audio";
    voice += f["binary"].get<std::size_t>();
  }
  EXPECT_EQ(voice, 3200u);
  json audio = s.until("audio");
  // The first audio event covers the first frame alone, although two were sent.
  EXPECT_EQ(audio["frames"], 1);
  EXPECT_EQ(audio["bytes"], 320);

  // Another lane takes the default steps; a stats request is answered.
  Client in(port);
  in.send({{"type", "hello"}, {"mode", "in"}});
  EXPECT_EQ(in.read()["type"], "ready");
  EXPECT_EQ(in.read(), (json{{"type", "partial"}, {"text", "outra"}}));
  in.send({{"type", "stats"}});
  EXPECT_EQ(in.read()["type"], "stats");

  // bye is answered and closes.
  out.send({{"type", "bye"}, {"timeout_s", 10}});
  EXPECT_EQ(out.read(), (json{{"type", "bye"}}));
  // Index 0 is the first connection. Lines about the second one that were printed meanwhile are
  // skipped on the way.
  json bye = s.until("text", 0);
  EXPECT_EQ(bye["message"]["type"], "bye");
  EXPECT_FALSE(s.until("closed", 0).is_null());

  s.stop();
  // SIGTERM counts as a normal end, so the status is 0 and not 128 plus the signal.
  EXPECT_EQ(s.wait(), 0);
}

TEST(TranslationStandin, ListensOnTheGivenPort) {
  int port;
  {
    // The first program finds a free port, and it must be gone before the second one asks for the
    // same number; hence the wait inside the block.
    Standin first({});
    port = first.until("listening")["port"];
    first.stop();
    ASSERT_EQ(first.wait(), 0);
  }
  Standin again({"--port", std::to_string(port)});
  json l = again.until("listening");
  ASSERT_FALSE(l.is_null()) << again.stderr_text();
  EXPECT_EQ(l["port"], port);
  Client c(port);
  c.send({{"type", "hello"}, {"mode", "out"}});
  EXPECT_EQ(c.read()["type"], "ready");
  again.stop();
  EXPECT_EQ(again.wait(), 0);
}

TEST(TranslationStandin, RefusesBadArgumentsAndScriptsWithTheReason) {
  struct Case {
    // The arguments of a start that has to fail, with a part of the message expected on stderr.
    // Script errors name the lane and step, down to a step nested in a repeat.
    std::vector<std::string> args;
    std::string says;
  } cases[] = {
      {{"--port"}, "--port needs a value"},
      {{"--port", "70000"}, "bad port"},
      {{"--frobnicate"}, "unknown argument"},
      {{"--script", "/nonexistent/script.json"}, "cannot read the script file"},
      {{"--script-json", "{"}, "not valid JSON"},
      {{"--script-json", "[]"}, "must be a JSON object"},
      {{"--script-json", R"({"lanes":{"out":[{"shout":1}]}})"}, "lanes.out[0]: unknown step \"shout\""},
      {{"--script-json", R"({"lanes":{"out":[{"sleep_ms":-5}]}})"}, "lanes.out[0]: sleep_ms takes a whole number"},
      {{"--script-json", R"({"lanes":{"out":[{"wait_file":3}]}})"}, "lanes.out[0]: wait_file takes a file path"},
      {{"--script-json", R"({"lanes":{"in":[{"repeat":{"count":2,"steps":[{"send":"x"}]}}]}})"},
       "lanes.in[0].steps[0]: send takes a message object"},
      {{"--script-json", R"({"lanes":{"out":[{"tone":{"hz":440}}]}})"}, "tone needs a positive ms"},
      {{"--script-json", R"({"ready":1})"}, "ready: must be an object"},
      {{"--script-json", R"({"lane":{}})"}, "unknown key \"lane\""},
  };
  for (auto& c : cases) {
    Standin s(c.args);
    // The refusal must come before anything is printed on stdout, so the first read already meets
    // the end of the output.
    EXPECT_TRUE(s.next().is_null()) << c.says;
    EXPECT_EQ(s.wait(), 2) << c.says;
    // Read after the wait: the program has ended, so its stderr comes to an end and the read
    // cannot block on it.
    EXPECT_NE(s.stderr_text().find(c.says), std::string::npos) << c.says;
  }
}

}  // namespace
