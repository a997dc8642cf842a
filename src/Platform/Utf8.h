#pragma once
// UTF-8 encoding and decoding of Unicode scalar values: the one codec of the platform layer
// (the formatter's %C, character references in property lists, the property-list writer's
// check of its text). Pure functions, any thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace vistel {

// Appends `code` as UTF-8. False, and nothing appended, for a surrogate (U+D800 to U+DFFF) or
// a value above U+10FFFF. U+0000 is encoded as one NUL byte.
bool appendUtf8(std::string& out, char32_t code);

// The scalar value that starts `text` and, in `length`, how many bytes it takes. A sequence
// that is not well-formed UTF-8 (a stray continuation byte, an overlong form, a surrogate, a
// value above U+10FFFF, a sequence cut short) answers kNotUtf8 with `length` the bytes of its
// longest ill-formed start (at least 1), which one U+FFFD stands for. Empty text answers
// kNotUtf8 with `length` 0.
inline constexpr char32_t kNotUtf8 = 0xFFFFFFFF;
char32_t decodeUtf8(std::string_view text, std::size_t& length);

} // namespace vistel
