#pragma once
// Raising one thread to a realtime round-robin priority, the way a desktop allows it: first
// directly (granted to the privileged and where RLIMIT_RTPRIO allows it, as some systems set it
// for audio), and when that is refused, through RealtimeKit on the system bus (how desktops grant
// it to ordinary users). RealtimeKit grants nothing to a process whose RLIMIT_RTTIME is unlimited
// or above its RTTimeUSecMax, so the process's limit (soft and hard) is lowered to that first; a
// realtime thread of this process that then runs that long without blocking is stopped by the
// kernel. A refusal on both ways is an answer, never an error: the thread plays on as it was.

#include <pthread.h>
#include <sys/types.h>

#include <functional>
#include <string>

namespace platform::audio {

// A thread of this process: its handle for the direct request, its kernel id for RealtimeKit.
struct ThreadIdentity {
  pthread_t handle{};
  pid_t id = 0;
  static ThreadIdentity current();
};

// How a request for a realtime priority ended.
struct RealtimeGrant {
  enum class Way { direct, realtimeKit, none };
  Way way = Way::none;
  int priority = 0;    // the priority set (0 with Way::none)
  std::string reason;  // with Way::none: why each way refused
  // One line for the log, e.g. "realtime priority 10 set directly".
  std::string describe() const;
};

// The direct request: SCHED_RR (reset on fork) at `priority` for `thread`; 0 or an errno value.
using DirectPriorityRequest = std::function<int(const ThreadIdentity& thread, int priority)>;
int setPriorityDirectly(const ThreadIdentity& thread, int priority);

// Asks for `priority` (lowered to RLIMIT_RTPRIO where that sets a ceiling, or to RealtimeKit's
// maximum) for `thread`: directly first, through RealtimeKit when refused. Blocks for the bus's
// answers, so call it off the thread that must keep time.
RealtimeGrant makeThreadRealtime(const ThreadIdentity& thread, int priority,
                                 const DirectPriorityRequest& direct = setPriorityDirectly);
// The two halves of makeThreadRealtime. The direct request alone (one system call, so it may be
// made on the thread that keeps time): the grant, or Way::none with `refusal` set to the errno
// value of the refusal (0 when granted).
RealtimeGrant makeThreadRealtimeDirectly(const ThreadIdentity& thread, int priority, const DirectPriorityRequest& direct,
                                         int& refusal);
// After a direct refusal (`refusal`, its errno value): RealtimeKit. Blocks for the bus's answers.
RealtimeGrant makeThreadRealtimeThroughKit(const ThreadIdentity& thread, int priority, int refusal);

}  // namespace platform::audio
