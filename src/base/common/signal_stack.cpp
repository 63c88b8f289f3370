#include "base/common/signal_stack.hpp"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>

namespace velmora {

namespace {

// The calling thread's alternate stack; switched off and unmapped when the
// thread ends (a thread's TLS objects are destroyed after its last code ran).
struct AltStack {
  void* map = nullptr;
  std::size_t map_size = 0;
  ~AltStack() {
    if (!map) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
    munmap(map, map_size);
  }
};

thread_local AltStack t_alt;

}  // namespace

void ensure_signal_stack() {
  if (t_alt.map) return;
  stack_t current{};
  if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  // The crash report formats a line and walks the stack (backtrace, symbol
  // lookup): far more than MINSIGSTKSZ.
  const std::size_t size = std::max<std::size_t>(64 * 1024, static_cast<std::size_t>(sysconf(_SC_SIGSTKSZ)) * 4);
  void* map = mmap(nullptr, size + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (map == MAP_FAILED) return;
  // A guard page below: a handler that overruns the stack faults instead of
  // writing over whatever lies beneath.
  mprotect(map, page, PROT_NONE);
  stack_t ss{};
  ss.ss_sp = static_cast<char*>(map) + page;
  ss.ss_size = size;
  if (sigaltstack(&ss, nullptr) != 0) {
    munmap(map, size + page);
    return;
  }
  t_alt.map = map;
  t_alt.map_size = size + page;
}

}  // namespace velmora
