#pragma once
// The process's limit on open descriptors. Every connection holds one while it is read, spoken
// and answered, and the usual soft limit of 1,024 would stop the listener accepting long before
// the limit the system allows the process (the hard limit).

namespace corvane::server {

// Raises the soft limit on open descriptors to the hard limit. Returns false when the limits
// cannot be read or set (the process keeps the limit it had).
bool raiseDescriptorLimit();

}  // namespace corvane::server
