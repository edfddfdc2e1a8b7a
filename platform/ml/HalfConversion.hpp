#pragma once
// Whole-array conversions between float32 and IEEE half precision (stored as std::uint16_t), the
// planar conversions the model chains use on every tensor they hand between models. Narrowing
// rounds to the nearest even value exactly as floatToHalf (Half.hpp) does, widening is exact; the
// results are the same bit for bit as those scalar conversions (except that a widened signalling
// NaN may come back quiet), only faster where the CPU converts eight values per instruction (F16C).
#include <cstddef>
#include <cstdint>

namespace platform::ml {

void convertFloatsToHalves(const float* source, std::uint16_t* destination, std::size_t count) noexcept;
void convertHalvesToFloats(const std::uint16_t* source, float* destination, std::size_t count) noexcept;

}  // namespace platform::ml
