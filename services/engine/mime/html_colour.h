// Colours as HTML attributes (color, bgcolor) and style declarations (color, background,
// background-color) write them, read far enough to tell text drawn in the colour of what is
// behind it: a trick for words meant for a filter and not for the reader.
//
// Thread safety: every function may be called from any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace engine::mime {

// 0xRRGGBB; kNoColour when the colour is not known (unset, unreadable, or an image behind).
inline constexpr uint32_t kNoColour = 0xFFFFFFFFu;

// The colour of an attribute value or a style value: "#rgb", "#rrggbb", "rrggbb" (as old
// readers take it), "rgb(r, g, b)" or a common name. kNoColour for anything else.
uint32_t ParseColour(std::string_view value);

struct StyleColours {
  bool has_text = false;  // the style sets the text colour (to `text`, kNoColour if unreadable)
  uint32_t text = kNoColour;
  bool has_background = false;  // it sets what is behind the text
  uint32_t background = kNoColour;
};

// The text and background colours a style value sets. A background with an image or an
// unreadable colour is unknown: what shows behind the text cannot be told from the markup.
StyleColours ParseStyleColours(std::string_view style);

}  // namespace engine::mime
