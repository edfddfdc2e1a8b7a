/*
 * Tries to give a thread round-robin realtime scheduling with a direct system request, and turns
 * to RealtimeKit if that returns an error. The errno value of the direct refusal links the two
 * halves: zero ends the work, anything else starts the second half and opens its explanation.
 * Before asking the service, the second half reads its limits and lowers the process's own
 * realtime CPU limit to match. Refusals and RealtimeKit errors end up as text in the returned
 * grant.
 */
#include "platform/audio/RealtimePriority.hpp"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/audio/RealtimeKit.hpp"

namespace platform::audio {
namespace {

// The realtime CPU time limit RealtimeKit insists on: soft and hard at most `most` microseconds.
// Returns an empty text when it holds, else why it could not be set.
std::string limitRealtimeTime(std::int64_t most) {
  // Checked before the cast below, which would turn a negative number into a huge unsigned limit.
  if (most <= 0) return "RealtimeKit allows no realtime CPU time";
  const auto ceiling = static_cast<rlim_t>(most);
  rlimit limit{};
  if (::getrlimit(RLIMIT_RTTIME, &limit) != 0) return std::string("cannot read RLIMIT_RTTIME: ") + std::strerror(errno);
  // RLIM_INFINITY is the largest value, so min() also turns "unlimited" into the ceiling.
  rlimit lowered{std::min(limit.rlim_cur, ceiling), std::min(limit.rlim_max, ceiling)};
  // setrlimit() rejects a soft limit above the hard one. With both unlimited and `most` at 200000,
  // both become 200000.
  lowered.rlim_cur = std::min(lowered.rlim_cur, lowered.rlim_max);
  // Limits that are already low enough stay untouched. An unprivileged process cannot raise its
  // hard limit again, so it is never lowered without need.
  if (lowered.rlim_cur == limit.rlim_cur && lowered.rlim_max == limit.rlim_max) return {};
  if (::setrlimit(RLIMIT_RTTIME, &lowered) != 0) {
    return std::string("cannot lower RLIMIT_RTTIME to ") + std::to_string(most) + " us: " + std::strerror(errno);
  }
  return {};
}

// The ceiling RLIMIT_RTPRIO sets for an unprivileged direct request, when it sets one.
int directCeiling(int priority) {
  rlimit limit{};
  // A limit of 10 turns a request for 20 into 10. A limit of 0 leaves 20 as it is: a privileged
  // process may still get it, and otherwise the refusal leads on to RealtimeKit. The inner min()
  // keeps the cast to int in range.
  if (::getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur > 0) {
    return std::min<int>(priority, static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 99)));
  }
  return priority;
}

}  // namespace

ThreadIdentity ThreadIdentity::current() { return {::pthread_self(), static_cast<pid_t>(::gettid())}; }

std::string RealtimeGrant::describe() const {
  switch (way) {
    case Way::direct:
      return "realtime priority " + std::to_string(priority) + " set directly";
    case Way::realtimeKit:
      return "realtime priority " + std::to_string(priority) + " granted by RealtimeKit";
    case Way::none:
      break;
  }
  return "no realtime priority, playing at normal priority: " + reason;
}

int setPriorityDirectly(const ThreadIdentity& thread, int priority) {
  sched_param parameter{};
  parameter.sched_priority = priority;
  // The error comes back as the return value, not through errno. The reset flag keeps children of
  // this thread from inheriting its realtime priority.
  return ::pthread_setschedparam(thread.handle, SCHED_RR | SCHED_RESET_ON_FORK, &parameter);
}

RealtimeGrant makeThreadRealtimeDirectly(const ThreadIdentity& thread, int priority, const DirectPriorityRequest& direct,
                                         int& refusal) {
  RealtimeGrant grant;
  const int directPriority = directCeiling(priority);
  refusal = direct(thread, directPriority);
  if (refusal == 0) {
    grant.way = RealtimeGrant::Way::direct;
    grant.priority = directPriority;
  }
  return grant;
}

RealtimeGrant makeThreadRealtimeThroughKit(const ThreadIdentity& thread, int priority, int refusal) {
  RealtimeGrant grant;
  const std::string refused = std::string("the system refused it (") + std::strerror(refusal) + ")";
  try {
    // The connection lasts for this one request. It is made inside the try block because the
    // constructor already throws when there is no bus.
    RealtimeKit kit;
    const std::int64_t most = kit.maxRealtimePriority();
    if (most < 1) {
      grant.reason = refused + " and RealtimeKit grants no realtime priority (its maximum is " +
                     std::to_string(most) + ")";
      return grant;
    }
    // Must come before the request, since the service checks this limit when asked. The lowered
    // limit applies to the whole process and remains even if the request then fails.
    if (std::string why = limitRealtimeTime(kit.rtTimeUSecMax()); !why.empty()) {
      grant.reason = refused + " and RealtimeKit was not asked: " + why;
      return grant;
    }
    // Compared in 64 bits before narrowing: asking for 30 with a maximum of 20 requests 20, and
    // the grant reports 20.
    const int granted = static_cast<int>(std::min<std::int64_t>(priority, most));
    kit.makeThreadRealtime(static_cast<std::uint64_t>(thread.id), static_cast<std::uint32_t>(granted));
    grant.way = RealtimeGrant::Way::realtimeKit;
    grant.priority = granted;
  } catch (const RealtimeKitError& error) {
    grant.reason = refused + " and RealtimeKit did not grant it: " + error.what();
  }
  return grant;
}

RealtimeGrant makeThreadRealtime(const ThreadIdentity& thread, int priority, const DirectPriorityRequest& direct) {
  int refusal = 0;
  const RealtimeGrant grant = makeThreadRealtimeDirectly(thread, priority, direct, refusal);
  return refusal == 0 ? grant : makeThreadRealtimeThroughKit(thread, priority, refusal);
}

}  // namespace platform::audio
