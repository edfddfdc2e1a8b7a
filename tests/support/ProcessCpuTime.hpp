#pragma once
// The CPU time another process has used so far (benchmarks of programs started as children).

namespace testsupport {

// User plus system time of process `pid`, all its threads, in seconds (clock-tick resolution).
// 0 when the process is gone.
double processCpuSeconds(int pid);

}  // namespace testsupport
