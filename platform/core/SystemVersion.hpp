#pragma once
// The operating-system version that the engine's version checks compare against (features that
// need "at least version N", defaults that change with a major version, warnings about faults of
// particular releases). Those checks name the releases of the system the engine was first written
// for; Linux has no such version, so the stand-in answers 27.0.0: every feature the checks ask for
// is there, and no workaround for a fault of an older release applies. Tests install another.

namespace platform {

struct OperatingSystemVersion {
  int majorVersion = 0;
  int minorVersion = 0;
  int patchVersion = 0;

  bool isAtLeast(int major, int minor = 0, int patch = 0) const noexcept {
    if (majorVersion != major) return majorVersion > major;
    if (minorVersion != minor) return minorVersion > minor;
    return patchVersion >= patch;
  }
  bool operator==(const OperatingSystemVersion&) const = default;
};

// Read afresh on every call, so an installed test version takes effect at once.
OperatingSystemVersion operatingSystemVersion();

// Installs `version` as the answer of operatingSystemVersion() for the lifetime of this object
// (tests only).
class ScopedOperatingSystemVersion {
 public:
  explicit ScopedOperatingSystemVersion(OperatingSystemVersion version);
  ~ScopedOperatingSystemVersion();
  ScopedOperatingSystemVersion(const ScopedOperatingSystemVersion&) = delete;
  ScopedOperatingSystemVersion& operator=(const ScopedOperatingSystemVersion&) = delete;

 private:
  OperatingSystemVersion version_;
  const OperatingSystemVersion* previous_;
};

}  // namespace platform
