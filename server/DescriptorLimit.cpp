/*
 * Lifts the soft descriptor limit as far as the hard one, which a process may do without
 * privileges.
 */
#include "server/DescriptorLimit.hpp"

#include <sys/resource.h>

namespace corvane::server {

bool raiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur == limit.rlim_max) return true;
  limit.rlim_cur = limit.rlim_max;
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

}  // namespace corvane::server
