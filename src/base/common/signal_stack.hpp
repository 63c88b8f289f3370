#pragma once
// An alternate stack for signal handlers, per thread: a thread that overflowed
// its own stack can still run the handler that reports the crash.

namespace velmora {

// Gives the calling thread an alternate signal stack (64 KiB and a guard page)
// unless it has one already; released when the thread ends. Fatal-signal
// handlers installed with SA_ONSTACK run on it.
void ensure_signal_stack();

}  // namespace velmora
