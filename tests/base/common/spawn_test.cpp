// Children of ours: only their three standard streams, the streams and the
// environment we give them, and a clear error when the program is missing.
#include "base/common/spawn.hpp"
#include "support/tempdir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>

using namespace velmora;

// A socket of ours that a long-lived pacat kept would stay open after we close
// it, and its peer would never learn; so whatever the streams are, the child
// holds those three and nothing else.
TEST(Spawn, ChildrenInheritOnlyTheirStandardStreams) {
  int ours[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ours), 0);  // no close-on-exec, as asio opens sockets
  int pipe_fds[2];
  ASSERT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
  const std::vector<std::pair<const char*, SpawnOptions>> cases = {
      {"inherited", {}},
      {"to null", {.in = ChildStream::null(), .out = ChildStream::null(), .err = ChildStream::null()}},
      {"from our pipe", {.in = ChildStream::from(pipe_fds[0]), .err = ChildStream::from(ours[1])}},
      {"default signals", {.default_signals = true}},
  };
  for (const auto& [name, opts] : cases) {
    // The child stops itself once it runs its own code: while the dynamic
    // loader runs, a library it is opening shows as a descriptor of its own.
    auto pid = spawn_child({"sh", "-c", "kill -STOP $$"}, opts);
    ASSERT_TRUE(pid.has_value()) << name;
    int st = 0;
    ASSERT_EQ(::waitpid(*pid, &st, WUNTRACED), *pid) << name;
    ASSERT_TRUE(WIFSTOPPED(st)) << name;
    std::set<std::string> fds;
    for (const auto& e : std::filesystem::directory_iterator(fmt::format("/proc/{}/fd", *pid)))
      fds.insert(e.path().filename().string());
    EXPECT_EQ(fds, (std::set<std::string>{"0", "1", "2"})) << name;
    ::kill(*pid, SIGKILL);
    EXPECT_TRUE(wait_child(*pid).has_value());
  }
  for (int fd : {ours[0], ours[1], pipe_fds[0], pipe_fds[1]}) ::close(fd);
}

// Entries replace the variable of their name or remove it; the rest is ours.
TEST(Spawn, EnvironmentIsOursWithTheGivenChanges) {
  test::ScopedEnv keep("VELMORA_SPAWN_KEPT", "kept");
  test::ScopedEnv replaced("VELMORA_SPAWN_SET", "old");
  test::ScopedEnv removed("VELMORA_SPAWN_GONE", "here");
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  SpawnOptions opts{.out = ChildStream::from(out[1]),
                    .env = {{"VELMORA_SPAWN_SET", "new"}, {"VELMORA_SPAWN_GONE", std::nullopt}}};
  auto pid = spawn_child(
      {"sh", "-c", "echo \"$VELMORA_SPAWN_KEPT $VELMORA_SPAWN_SET ${VELMORA_SPAWN_GONE-unset}\"; exit 3"}, opts);
  ::close(out[1]);
  ASSERT_TRUE(pid.has_value());
  EXPECT_EQ(read_to_end(out[0]), "kept new unset\n");
  const auto st = wait_child(*pid);
  ASSERT_TRUE(st.has_value());
  EXPECT_TRUE(WIFEXITED(*st) && WEXITSTATUS(*st) == 3);
}

TEST(Spawn, MissingProgramIsAnError) {
  auto pid = spawn_child({"velmora-no-such-tool"});
  ASSERT_FALSE(pid.has_value());
  EXPECT_EQ(pid.error(), ENOENT);
  EXPECT_FALSE(spawn_child({}).has_value());
}
