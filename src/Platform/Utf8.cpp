/*
 * Converts between Unicode scalar values and UTF-8: appendUtf8 writes one value as one to four
 * bytes, and decodeUtf8 reads the value that starts a text and reports its byte length, so a
 * caller can walk a string by advancing that many bytes. Both refuse surrogates and values above
 * U+10FFFF.
 */
#include "Platform/Utf8.h"

namespace vistel {

bool appendUtf8(std::string& out, char32_t code)
{
    // Checked before anything is appended, so a refused value leaves `out` exactly as it was.
    if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return false;
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        // For example U+20AC: 0xE0|0x2 = 0xE2, 0x80|0x02 = 0x82, 0x80|0x2C = 0xAC, giving E2 82
        // AC.
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
    return true;
}

} // namespace vistel

namespace vistel {

char32_t decodeUtf8(std::string_view text, std::size_t& length)
{
    length = 0;
    if (text.empty())
        return kNotUtf8;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    // Set before the lead is judged, so an invalid lead reports one byte and the caller can skip
    // it.
    length = 1;
    if (lead < 0x80)
        return lead;
    std::size_t count = 0;
    char32_t code = 0;
    // The allowed range of the second byte rules out overlong forms, surrogates and values
    // above U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        count = 1;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        count = 2;
        code = lead & 0x0F;
        // E0 needs A0 or more (E0 80 80 would be overlong) and ED at most 9F (ED A0 80 would be a
        // surrogate); F0 and F4 in the next branch work alike.
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        count = 3;
        code = lead & 0x07;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return kNotUtf8;
    }
    for (std::size_t i = 1; i <= count; ++i) {
        if (i >= text.size())
            return kNotUtf8;
        const unsigned char next = byte(i);
        if (i == 1 ? (next < low || next > high) : (next & 0xC0) != 0x80)
            return kNotUtf8;
        code = (code << 6) | (next & 0x3F);
        // Grows only after a byte passes, so a failure reports the valid prefix: E2 82 41 answers
        // kNotUtf8 with length 2.
        length = i + 1;
    }
    return code;
}

} // namespace vistel
