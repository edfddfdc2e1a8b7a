#pragma once

namespace testsupport {

// A TCP port on 127.0.0.1 that was free a moment ago (the kernel's choice for port 0).
int freeLoopbackPort();

}  // namespace testsupport
