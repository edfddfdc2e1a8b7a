#pragma once
// Bytes from the kernel's random source (getrandom(2)), for seeds and secrets. Blocks only until
// the kernel's pool is initialised at boot; throws std::system_error when the call fails.
#include <cstddef>
#include <cstdint>
#include <span>

namespace platform {

void fillWithSystemRandom(std::span<std::byte> destination);

// 64 bits from the kernel's random source.
std::uint64_t systemRandomUInt64();

}  // namespace platform
