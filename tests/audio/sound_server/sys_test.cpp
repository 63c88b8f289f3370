/*
 * Pins how pactl's text is parsed, which modules count as ours, and how the virtual devices are
 * created, shared between instances and removed. The parsing tests work on literal listings; the
 * others run creation and removal against a FakePulse and look at its modules, defaults and
 * recorded calls. Tests about several instances point the fake at a temporary folder, where the
 * lock file and the users' file live. Tests about log records hang a ring sink on the layer's
 * logger and take it off again before they read it.
 */
#include "audio/sound_server/sys.hpp"

#include "audio/sound_server/fake_tools.hpp"
#include "base/log/log.hpp"
#include "support/lock_holder.hpp"
#include "support/tempdir.hpp"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

using namespace velmora::sound_server;
using velmora::test::FakePulse;

TEST(Listings, NamesAndOwnDevices) {
  // The name is the second tab-separated column, compared after trimming: " velmora_voice "
  // matches, the driver in the third column does not, and a line without tabs names nothing.
  const std::string listing = "0\tauto_null\tmodule-null-sink.c\n1\t velmora_voice \tx\nbroken line\n";
  EXPECT_TRUE(list_has_name(listing, "velmora_voice"));
  EXPECT_FALSE(list_has_name(listing, "module-null-sink.c"));
  EXPECT_FALSE(list_has_name(listing, "broken line"));
  for (const char* own : {"velmora_voice", " velmora_mic ", "velmora_speaker.monitor", "velmora_voice.monitor"})
    EXPECT_TRUE(is_own_device_name(own)) << own;
  // One monitor suffix on an own name still makes it ours, two do not, and neither does a mere
  // prefix such as "velmora".
  for (const char* other : {"velmora_mic.monitor.monitor", "velmora", "auto_null", ""})
    EXPECT_FALSE(is_own_device_name(other)) << other;
  EXPECT_EQ(info_value("Server Name: x\n  Default Sink:  abc \n", "Default Sink:"), "abc");
  EXPECT_EQ(info_value("Server Name: x\n", "Default Sink:"), "");
}

TEST(ServerInfo, KindAndVersion) {
  struct Case {
    std::string info;
    ServerKind kind;
    std::string version;
  };
  // A PipeWire version inside the server name wins over the version line, so the first case gives
  // 1.0.5 and not 15.0.0. The name is matched without regard to case but as a whole, which leaves
  // pulseaudio-ng as Other, and a missing version line gives an empty version, not a failure.
  const Case cases[] = {
      {"Server Name: PulseAudio (on PipeWire 1.0.5)\nServer Version: 15.0.0\n", ServerKind::PipeWire, "1.0.5"},
      {"Server Name: pulseaudio\nServer Version: 16.1\n", ServerKind::PulseAudio, "16.1"},
      {"Server Name: PulseAudio\n", ServerKind::PulseAudio, ""},
      {"Server Name: PipeWire\nServer Version: 1.2.0\n", ServerKind::PipeWire, "1.2.0"},
      {"Server Name: pulseaudio-ng\nServer Version: 2\n", ServerKind::Other, "2"},
  };
  for (const auto& c : cases) {
    auto i = parse_server_info(c.info);
    ASSERT_TRUE(i) << c.info;
    EXPECT_EQ(i->kind, c.kind) << c.info;
    EXPECT_EQ(i->version, c.version) << c.info;
  }
  EXPECT_FALSE(parse_server_info("Server String: x\n"));
}

TEST(Modules, ClassifyAndUnloadOrder) {
  const std::string listing =
      "12\tmodule-null-sink\tsink_name=velmora_voice rate=48000\t\n"
      "13\tmodule-remap-source\tmaster=velmora_voice.monitor source_name=velmora_mic\t\n"
      "14\tmodule-null-sink\tsink_name=velmora_speaker\t\n"
      "15\tmodule-loopback\tsource=velmora_speaker.monitor source_dont_move=true\t\n"
      "16\tmodule-null-sink\tsink_name=velmora_voice2\t\n"
      "17\tmodule-loopback\tsource=other.monitor\t\n"
      "abc\tmodule-null-sink\tsink_name=velmora_voice\t\n"
      "-13\tmodule-null-sink\tsink_name=velmora_voice\t\n"
      "+18\tmodule-null-sink\tsink_name=velmora_speaker\n";
  auto own = collect_own_modules(listing);
  std::vector<uint32_t> order;
  for (auto& m : unload_order(own)) order.push_back(m.index);
  // A module goes before the one it reads from: loopback 15, then microphone 13, then the speaker
  // sinks 18 and 14 with the later one first, and the voice sink 12 last.
  EXPECT_EQ(order, (std::vector<uint32_t>{15, 13, 18, 14, 12}));
  // A no-break space separates arguments just as a plain one does.
  EXPECT_TRUE(args_have_pair("a=1\u00a0sink_name=velmora_voice", "sink_name", "velmora_voice"));
  EXPECT_FALSE(args_have_pair("sink_name=velmora_voice2", "sink_name", "velmora_voice"));
  // 4294967296 is 2^32, one more than a uint32_t holds; the line has to be refused, not wrapped
  // round to module 0.
  EXPECT_FALSE(classify_module_line("4294967296\tmodule-null-sink\tsink_name=velmora_voice"));
}

TEST(Create, EverythingMissingLoadsFourModulesWithTheirArguments) {
  FakePulse p;
  ASSERT_TRUE(create_virtual_devices(p));
  // Asserted, not just expected, because the checks below index into the list.
  ASSERT_EQ(p.modules.size(), 4u);
  // The single quotes keep the property list together as one module argument, and the double
  // quotes inside keep the description together, which has spaces of its own.
  EXPECT_EQ(
      p.modules[0].args,
      "sink_name=velmora_voice rate=48000 channels=2 sink_properties='device.description=\"Velmora (voz traduzida, "
      "interno)\" priority.session=0 priority.driver=0'");
  EXPECT_EQ(p.modules[1].args,
            "master=velmora_voice.monitor source_name=velmora_mic source_properties='device.description=\"Velmora "
            "Microphone\" priority.session=0 priority.driver=0'");
  EXPECT_EQ(p.modules[3].name, "module-loopback");
  EXPECT_EQ(p.modules[3].args, "source=velmora_speaker.monitor source_dont_move=true latency_msec=40");
  // Idempotent: a second call loads nothing.
  const size_t before = p.modules.size();
  ASSERT_TRUE(create_virtual_devices(p));
  EXPECT_EQ(p.modules.size(), before);
}

TEST(Create, OnlyTheMissingMicIsLoaded) {
  FakePulse p;
  // These indexes stay below 20, where the fake starts to number its own loads. The modules are
  // put in directly, so loads() counts none of them and shows just what the creation asked for.
  p.modules.push_back({5, "module-null-sink", "sink_name=velmora_voice"});
  p.modules.push_back({6, "module-null-sink", "sink_name=velmora_speaker"});
  p.modules.push_back({7, "module-loopback", "source=velmora_speaker.monitor"});
  ASSERT_TRUE(create_virtual_devices(p));
  EXPECT_EQ(p.loads("module-remap-source"), 1u);
  EXPECT_EQ(p.loads("module-null-sink"), 0u);
  EXPECT_EQ(p.loads("module-loopback"), 0u);
}

TEST(Create, FailureKinds) {
  {
    FakePulse p;
    // The last of the three tools is the missing one, so the checks below show that all of them
    // are looked for before the first pactl run.
    p.tools["parec"] = false;
    EXPECT_EQ(create_virtual_devices(p).error(), "tools");
    EXPECT_EQ(p.pactl_calls(), 0u);
    EXPECT_EQ(p.tool_checks, (std::vector<std::string>{"pactl", "pacat", "parec"}));
    EXPECT_EQ(create_virtual_devices_status(p), 2);
  }
  {
    FakePulse p;
    p.server_up = false;
    EXPECT_EQ(create_virtual_devices(p).error(), "no_server");
  }
  {
    FakePulse p;
    p.failing_loads = {"module-remap-source"};
    EXPECT_EQ(create_virtual_devices(p).error(), "create_failed");
    // The creation stops at the microphone: the speaker sink is not tried, and what was loaded
    // before is not rolled back.
    EXPECT_EQ(p.modules.size(), 1u);  // the voice sink stays loaded
  }
  {
    // The speaker and its loopback never fail the creation.
    FakePulse p;
    p.failing_loads = {"module-loopback"};
    EXPECT_TRUE(create_virtual_devices(p));
    EXPECT_EQ(create_virtual_devices_status(p), 255);
  }
}

TEST(Create, LoopbackIsLoadedWhenTheModuleListingFails) {
  FakePulse p;
  p.modules.push_back({5, "module-null-sink", "sink_name=velmora_voice"});
  p.modules.push_back({6, "module-remap-source", "source_name=velmora_mic"});
  p.modules.push_back({7, "module-null-sink", "sink_name=velmora_speaker"});
  p.modules.push_back({8, "module-loopback", "source=velmora_speaker.monitor"});
  // All four modules are there, but the loopback has no sink or source name of its own and shows
  // up just in the module listing. With that listing failing it counts as missing and is loaded
  // once more.
  p.fail_module_listing = true;
  ASSERT_TRUE(create_virtual_devices(p));
  EXPECT_EQ(p.loads("module-loopback"), 1u);
}

TEST(Create, OwnDefaultsGoBackToARealDevice) {
  FakePulse p;
  p.default_sink = "velmora_voice";
  p.default_source = "velmora_voice.monitor";
  // The second name merely starts like ours. It has to pass as another program's device, which it
  // would not if own names were matched by prefix.
  p.base_sources = {"auto_null.monitor", "velmora_mic_like", "alsa_input.usb"};
  ASSERT_TRUE(create_virtual_devices(p));
  EXPECT_EQ(p.default_sink, "auto_null");
  EXPECT_EQ(p.default_source, "velmora_mic_like");  // first source neither own nor a monitor

  FakePulse only_own;
  only_own.default_source = "velmora_mic";
  // After the creation the sources are monitors and velmora_mic, so no candidate is left and the
  // default stays as it is.
  only_own.base_sources = {"auto_null.monitor"};
  ASSERT_TRUE(create_virtual_devices(only_own));
  EXPECT_EQ(only_own.default_source, "velmora_mic");  // nothing else to choose

  FakePulse real;
  ASSERT_TRUE(create_virtual_devices(real));
  // The default sink is auto_null, which is not ours, so it must not be set, not even to the value
  // it has.
  for (auto& c : real.calls) EXPECT_NE(c[0], "set-default-sink");
}

TEST(Create, SoundServerRequestsInOrder) {
  // Every decision comes from a listing read in the same call, in a fixed order.
  auto shape = [](const std::vector<std::vector<std::string>>& calls) {
    std::vector<std::string> out;
    for (const auto& c : calls) {
      // Reduces a run to the part under test: a load keeps its module name, a set-default keeps
      // the command alone, and other runs keep all their arguments.
      std::string s = c[0];
      if (c.size() > 1 && c[0] != "load-module" && c[0] != "set-default-sink" && c[0] != "set-default-source")
        for (size_t i = 1; i < c.size(); ++i) s += " " + c[i];
      else if (c[0] == "load-module") s += " " + c[1];
      out.push_back(s);
    }
    return out;
  };
  FakePulse p;
  // Both defaults start as own devices, so the first creation also goes through the steps that put
  // them back.
  p.default_sink = "velmora_voice";
  p.default_source = "velmora_mic";
  p.base_sources = {"alsa_input.usb"};
  ASSERT_TRUE(create_virtual_devices(p));
  // A listing comes before each load it decides on: sinks for the voice sink, sources for the
  // microphone, sinks again for the speaker, modules for the loopback. The second info run reads
  // the defaults after the loads, and each new default is picked from a listing read just before
  // it is set.
  EXPECT_EQ(shape(p.calls),
            (std::vector<std::string>{"info", "list short sinks", "load-module module-null-sink", "list short sources",
                                      "load-module module-remap-source", "list short sources", "list short sinks",
                                      "load-module module-null-sink", "list short modules",
                                      "load-module module-loopback", "info", "list short sinks", "set-default-sink",
                                      "list short sources", "set-default-source"}));
  p.calls.clear();
  ASSERT_TRUE(create_virtual_devices(p));
  // The same 15 runs less four loads and two set-defaults leave 9. The sinks and sources are still
  // listed at the end, although the defaults are no longer ours.
  EXPECT_EQ(shape(p.calls), (std::vector<std::string>{"info", "list short sinks", "list short sources",
                                                      "list short sources", "list short sinks", "list short modules",
                                                      "info", "list short sinks", "list short sources"}));
}

TEST(Create, ConcurrentCallsLoadEachModuleOnce) {
  FakePulse p;
  // The fake lets other runs in while a load sleeps. Without a lock around the whole creation,
  // another thread would list the sinks in those 20 ms, miss the new one and load it again.
  p.load_delay = std::chrono::milliseconds(20);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { EXPECT_TRUE(create_virtual_devices(p)); });
  for (auto& t : threads) t.join();
  // Two, because the voice and the speaker are both null sinks.
  EXPECT_EQ(p.loads("module-null-sink"), 2u);
  EXPECT_EQ(p.loads("module-remap-source"), 1u);
  EXPECT_EQ(p.loads("module-loopback"), 1u);
}

// Whether a thread of this process waits in the kernel on a lock (a futex).
bool waits_on_a_lock(pid_t tid) {
  // The kernel puts the number of the system call a blocked thread sits in at the start of this
  // file, and the word "running" for a thread that is not blocked. A file that cannot be read
  // counts as not waiting.
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  std::string number;
  return in >> number && number == std::to_string(SYS_futex);
}

// A creation that had to wait while another one ran takes that one's outcome
// instead of running the same dozen pactl calls again right after it (the
// engine's voice output opened while the start-up's creation runs); a call
// made after both reads the server afresh.
TEST(Create, ACallThatWaitedForAnotherCreationTakesItsOutcome) {
  FakePulse p;
  std::atomic<pid_t> waiting{0};
  // Turned false by the first pactl run, which tells the test that the first creation is under
  // way. The exchange lets one run alone see true, so later runs pass straight through.
  std::atomic<bool> first_call{true};
  p.on_call = [&](const std::vector<std::string>&) {
    if (!first_call.exchange(false)) return;
    // The first creation holds its first pactl run until the second caller
    // waits for the creation lock.
    while (waiting.load() == 0 || !waits_on_a_lock(waiting.load())) std::this_thread::yield();
  };
  std::thread first([&] { EXPECT_TRUE(create_virtual_devices(p)); });
  while (first_call.load()) std::this_thread::yield();
  // Started only once the first creation is inside its pactl run; otherwise this thread could get
  // the lock first and there would be nothing to wait for.
  std::thread second([&] {
    // The path under /proc needs the kernel's thread id, which std::thread does not give. It is
    // stored before the call, as the held run watches for it.
    waiting.store(static_cast<pid_t>(::syscall(SYS_gettid)));
    EXPECT_TRUE(create_virtual_devices(p));
  });
  first.join();
  second.join();
  const size_t one_creation = p.pactl_calls();
  EXPECT_EQ(p.loads("module-remap-source"), 1u);
  // One creation runs info twice, at its start and before it looks at the defaults. Two in all
  // means the second caller ran none; a full second creation would make it four.
  EXPECT_EQ(std::count(p.calls.begin(), p.calls.end(), std::vector<std::string>{"info"}), 2) << "one creation's";

  EXPECT_TRUE(create_virtual_devices(p));
  EXPECT_GT(p.pactl_calls(), one_creation) << "a later creation reads the server again";
}

TEST(Remove, UnloadsOwnModulesByIndexInDependencyOrder) {
  FakePulse p;
  ASSERT_TRUE(create_virtual_devices(p));
  // Has the same module kind and nearly the same name as ours, to show that removal compares whole
  // names.
  p.modules.push_back({99, "module-null-sink", "sink_name=velmora_voice2"});
  p.calls.clear();
  remove_virtual_devices(p, "");
  std::vector<std::string> unloaded;
  for (auto& c : p.calls)
    if (c[0] == "unload-module") unloaded.push_back(c[1]);
  // The fake numbered the loads voice 20, microphone 21, speaker 22 and loopback 23. The loopback
  // goes before the speaker it reads, and the microphone before the voice sink.
  EXPECT_EQ(unloaded, (std::vector<std::string>{"23", "21", "22", "20"}));
  ASSERT_EQ(p.modules.size(), 1u);  // the other program's sink stays
  p.calls.clear();
  remove_virtual_devices(p, "");
  EXPECT_EQ(p.calls.size(), 1u);  // only the listing
}

TEST(Remove, MarkerKeepsEverything) {
  velmora::test::TempDir dir;
  std::ofstream(dir / "velmora-audio.desktop") << "[Desktop Entry]\n";
  FakePulse p;
  ASSERT_TRUE(create_virtual_devices(p));
  p.calls.clear();
  remove_virtual_devices(p, (dir / "velmora-audio.desktop").string());
  // The marker file is looked at before the server is asked for anything.
  EXPECT_TRUE(p.calls.empty());
  EXPECT_EQ(p.modules.size(), 4u);
}

TEST(Listings, ValuesTrimmedOfUnicodeWhiteSpace) {
  // No-break, ideographic and em spaces and the line separator are all trimmed, which a trim of
  // ASCII white space would leave in place.
  EXPECT_TRUE(list_has_name("1\t\u00a0velmora_voice\u3000\tx\n", "velmora_voice"));
  EXPECT_EQ(info_value("Default Sink:\u2003alsa_output.usb\u00a0\n", "Default Sink:"), "alsa_output.usb");
  EXPECT_TRUE(is_own_device_name("velmora_mic.monitor\u2028"));
}

TEST(Remove, RecordsCarryTheSoundServerTarget) {
  auto ring = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(8);
  ring->set_pattern("%n|%v");
  auto lg = velmora::module_logger("linux_audio::sys");
  // The logger outlives this test, so the sink has to come off again. pop_back takes the last one,
  // so nothing else may add a sink in between.
  lg->sinks().push_back(ring);
  velmora::test::TempDir dir;
  std::ofstream(dir / "velmora-audio.desktop") << "[Desktop Entry]\n";
  FakePulse p;
  remove_virtual_devices(p, (dir / "velmora-audio.desktop").string());
  lg->sinks().pop_back();
  const auto lines = ring->last_formatted();
  ASSERT_EQ(lines.size(), 1u);
  // The formatter ends each record with a line break, which is cut off before comparing.
  EXPECT_EQ(
      lines[0].substr(0, lines[0].find_last_not_of("\r\n") + 1),
      "velmora_translate_lib::linux_audio::sys|[audio] virtual devices kept (persistent configuration installed)");
}

// Two sessions of one user share the sound server and its devices: one that
// quits while the other still runs leaves them. Another instance is an open
// claim on the users' file in the runtime folder.
TEST(Remove, DevicesAnotherRunningInstanceUsesStay) {
  velmora::test::TempDir dir;
  FakePulse p;
  p.instances = dir.path().string();
  ASSERT_TRUE(create_virtual_devices(p));
  ASSERT_EQ(p.modules.size(), 4u);
  // Opened without O_CREAT, so this also shows that the creation left the users' file in the
  // folder.
  const int other = ::open((dir / "velmora-audio.users").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(other, 0);
  // A flock belongs to the open file, not to the process, so a second open in this same process
  // counts as another instance.
  ASSERT_EQ(::flock(other, LOCK_SH), 0);

  auto ring = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(8);
  ring->set_pattern("%v");
  auto lg = velmora::module_logger("linux_audio::sys");
  lg->sinks().push_back(ring);
  remove_virtual_devices(p, "");
  lg->sinks().pop_back();
  EXPECT_EQ(p.modules.size(), 4u);
  const auto lines = ring->last_formatted();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(0, lines[0].find_last_not_of("\r\n") + 1),
            "[audio] virtual devices kept (another instance uses them)");

  // The other instance quits too: the last one out removes them.
  ::close(other);
  // Closing the descriptor gave up its shared lock. The four modules are still loaded, so it is
  // the removal after this call that empties the list.
  ASSERT_TRUE(create_virtual_devices(p));
  remove_virtual_devices(p, "");
  EXPECT_TRUE(p.modules.empty());
}

namespace {

// The lines a call of `body` logged on the sound-server layer's target.
std::vector<std::string> sys_lines(const std::function<void()>& body) {
  auto ring = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
  ring->set_pattern("%v");
  auto lg = velmora::module_logger("linux_audio::sys");
  lg->sinks().push_back(ring);
  // A failed ASSERT inside body returns from that function alone, so the sink below is still taken
  // off.
  body();
  lg->sinks().pop_back();
  std::vector<std::string> out;
  for (auto& l : ring->last_formatted()) out.push_back(l.substr(0, l.find_last_not_of("\r\n") + 1));
  return out;
}

}  // namespace

// Another process holds the change lock and is stopped: a creation gives up
// within its wait ("busy"), and a quit's removal does not wait at all. The
// holder makes or removes the devices itself, so the quit keeps them.
TEST(Remove, AChangeLockHeldByAStoppedProcessHoldsUpNeitherCreationNorQuit) {
  velmora::test::TempDir dir;
  FakePulse p;
  p.instances = dir.path().string();
  ASSERT_TRUE(create_virtual_devices(p));
  velmora::test::StoppedLockHolder holder(dir / "velmora-audio.lock");
  ASSERT_TRUE(holder.locked());
  // The devices are all in place, yet the call reports busy: the change lock is needed even when
  // there is nothing to load.
  auto r = create_virtual_devices(p);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "busy");
  const auto lines = sys_lines([&] { remove_virtual_devices(p, ""); });
  EXPECT_EQ(lines, std::vector<std::string>{"[audio] virtual devices kept (another instance is changing them)"});
  EXPECT_EQ(p.modules.size(), 4u);
  // With the holder gone the same removal goes through, so it was the lock alone that kept the
  // devices.
  holder.end();
  remove_virtual_devices(p, "");
  EXPECT_TRUE(p.modules.empty());
}

// A claim file that cannot be used (a folder, a link, another user's file): a
// quit cannot tell whether another instance uses the devices, so it keeps
// them, and the log says once why.
TEST(Remove, AClaimFileThatCannotBeUsedKeepsTheDevicesAndIsSaidOnce) {
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path& users)> make;
  };
  // The link points to a file that does not exist, so opening it with creation allowed would make
  // one under another name.
  const Case cases[] = {
      {"a folder", [](const auto& users) { std::filesystem::create_directory(users); }},
      {"a link", [](const auto& users) { std::filesystem::create_symlink(users.string() + ".elsewhere", users); }},
      {"another user's file",
       [](const auto& users) {
         std::ofstream(users).put('\n');
         // Giving a file to another user takes root's rights on Linux, so this case depends on the
         // tests running with them.
         ASSERT_EQ(::chown(users.c_str(), 4321, 4321), 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    velmora::test::TempDir dir;
    const auto users = dir / "velmora-audio.users";
    c.make(users);
    FakePulse p;
    p.instances = dir.path().string();
    // Two full rounds, to tell the two messages apart: the reason is logged once, while each of
    // the two removals says that it kept the devices.
    std::vector<std::string> lines = sys_lines([&] {
      ASSERT_TRUE(create_virtual_devices(p));
      remove_virtual_devices(p, "");
      ASSERT_TRUE(create_virtual_devices(p));
      remove_virtual_devices(p, "");
    });
    EXPECT_EQ(p.modules.size(), 4u);
    std::size_t said = 0, kept = 0;
    for (const auto& l : lines) {
      said += l.starts_with("[audio] " + users.string() + " cannot be used");
      // An unusable file is treated like a claim held by another instance, so the message is the
      // same one. The comparison adds 1 or 0.
      kept += l == "[audio] virtual devices kept (another instance uses them)";
    }
    EXPECT_EQ(said, 1u);
    EXPECT_EQ(kept, 2u);
  }
}
