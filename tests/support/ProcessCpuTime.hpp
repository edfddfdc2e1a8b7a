#pragma once
// The CPU time another process has used so far, and the page faults it took (benchmarks of
// programs started as children).

namespace testsupport {

// User plus system time of process `pid`, all its threads, in seconds (clock-tick resolution).
// 0 when the process is gone.
double processCpuSeconds(int pid);

// The CPU time the threads of process `pid` that run now have used, in seconds, to the nanosecond
// (the scheduler's count): for a long-lived process whose threads stay (a sound server), where a
// cost of a few milliseconds is below the clock tick. Threads that have ended are not counted.
double runningThreadsCpuSeconds(int pid);

// The times the threads of process `pid` that run now have waited (voluntary context switches:
// their wake-ups), as runningThreadsCpuSeconds counts their CPU time.
double runningThreadsVoluntarySwitches(int pid);

// The minor page faults process `pid` has taken so far (all its threads); 0 when it is gone.
double processMinorFaults(int pid);

}  // namespace testsupport
