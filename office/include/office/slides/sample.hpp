#pragma once
// The sample presentation: a five-slide product pitch that uses most of
// what a deck can hold.
#include <optional>
#include <string>

#include "office/slides/deck.hpp"

namespace office::slides {

Deck seed_product_pitch();

namespace seed {
SlideObject tb(std::string id, std::string name, Rect rect, std::optional<std::string> morph_id, std::string text,
               bool bold, std::string color, float size, TextAlign align);
SlideObject shape(std::string id, std::string name, Rect rect, ShapeKind kind, std::string color);
}  // namespace seed

}  // namespace office::slides
