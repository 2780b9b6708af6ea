#pragma once
// The eight grips around a selected slide object: corners and edge middles,
// clockwise from the top-left corner. The canvas overlay draws one per value
// in this order and names each by its text.
#include <array>
#include <cstdint>
#include <string_view>

namespace office::slides {

enum class ResizeHandle : std::uint8_t { Nw = 0, N = 1, Ne = 2, E = 3, Se = 4, S = 5, Sw = 6, W = 7 };

inline constexpr std::array<ResizeHandle, 8> kAllResizeHandles = {
    ResizeHandle::Nw, ResizeHandle::N, ResizeHandle::Ne, ResizeHandle::E,
    ResizeHandle::Se, ResizeHandle::S, ResizeHandle::Sw, ResizeHandle::W};

constexpr std::string_view resize_handle_text(ResizeHandle h) {
  constexpr std::array<std::string_view, 8> kNames = {"Nw", "N", "Ne", "E", "Se", "S", "Sw", "W"};
  return kNames[static_cast<std::size_t>(h) & 7u];
}

}  // namespace office::slides
