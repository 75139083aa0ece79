#pragma once

#include <cstdint>

namespace dishmere {

// A 32-bit colour. Top bit clear: 0x00BBGGRR. Top bit set: the low byte indexes a system
// colour (0x8000000F is the button face).
struct ColorValue {
    std::uint32_t value = 0;

    static constexpr ColorValue FromRgb(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
        return ColorValue{static_cast<std::uint32_t>(red) | static_cast<std::uint32_t>(green) << 8 |
                          static_cast<std::uint32_t>(blue) << 16};
    }
    constexpr bool IsSystemColor() const { return (value & 0x80000000u) != 0; }
    constexpr bool IsPlainRgb() const { return (value & 0xFF000000u) == 0; }
    constexpr unsigned SystemColorIndex() const { return value & 0xFFu; }
    constexpr std::uint8_t Red() const { return static_cast<std::uint8_t>(value); }
    constexpr std::uint8_t Green() const { return static_cast<std::uint8_t>(value >> 8); }
    constexpr std::uint8_t Blue() const { return static_cast<std::uint8_t>(value >> 16); }

    friend constexpr bool operator==(ColorValue, ColorValue) = default;
};

inline constexpr ColorValue kButtonFace{0x8000000Fu};

}  // namespace dishmere
