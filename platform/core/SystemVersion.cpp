#include "platform/core/SystemVersion.hpp"

#include <atomic>

namespace platform {
namespace {

constexpr OperatingSystemVersion kLinuxStandIn{27, 0, 0};
std::atomic<const OperatingSystemVersion*> installedVersion{nullptr};

}  // namespace

OperatingSystemVersion operatingSystemVersion() {
  const OperatingSystemVersion* installed = installedVersion.load(std::memory_order_acquire);
  return installed ? *installed : kLinuxStandIn;
}

// Publishes the address of its own member, so version_ must be initialised before previous_, as
// the declaration order ensures, and nested overrides must end innermost first.
ScopedOperatingSystemVersion::ScopedOperatingSystemVersion(OperatingSystemVersion version)
    : version_(version), previous_(installedVersion.exchange(&version_, std::memory_order_acq_rel)) {}

ScopedOperatingSystemVersion::~ScopedOperatingSystemVersion() {
  installedVersion.store(previous_, std::memory_order_release);
}

}  // namespace platform
