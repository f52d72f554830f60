// What every host's interrupt handling shares, none of it a system call:
// how many threads hold interrupts off, the exit code of an interrupt that
// came meanwhile, and the names that an interrupt removes before the
// process ends. Each host's handler calls Pend, and defines EndAtInterrupt;
// the os:: functions of runtime/os.h over these (HoldInterrupts,
// ReleaseInterrupts, RemoveAtInterrupt, ForgetAtInterrupt) live in
// interrupts.cc. Lock-free atomics only, so that a signal handler may call
// Pend, Held, PendingExit and ForEachName.
#ifndef ZAROZUV_RUNTIME_INTERRUPTS_H_
#define ZAROZUV_RUNTIME_INTERRUPTS_H_

namespace os {

// Removes every name recorded (by ForEachName) and ends the process with
// PendingExit(), running none of the program's own handlers. Defined by
// each host.
[[noreturn]] void EndAtInterrupt();

namespace interrupts {

// Records code as the exit code of the interrupt that came (the first one
// recorded wins); true when no thread holds interrupts off, so that the
// caller ends the process at once.
bool Pend(int code);
// Whether a thread is between HoldInterrupts and ReleaseInterrupts.
bool Held();
// The recorded exit code, 0 when no interrupt came.
int PendingExit();
// Calls remove for every name recorded. From the first call on, no
// ForgetAtInterrupt frees a name or returns: the process is ending.
void ForEachName(void (*remove)(const char* name));

}  // namespace interrupts
}  // namespace os

#endif  // ZAROZUV_RUNTIME_INTERRUPTS_H_
