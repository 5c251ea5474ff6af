// Character-level rules of text in UTF-8, shared by the writers and the readers of
// both encodings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Orbit::Wire {

// Whether XML 1.0 can carry the code point.
inline bool IsXmlChar(std::uint32_t c) {
    if (c < 0x20) return c == 0x9 || c == 0xA || c == 0xD;
    if (c < 0xD800) return true;
    if (c < 0xE000) return false;
    if (c < 0xFFFE) return true;
    return c >= 0x10000 && c <= 0x10FFFF;
}

// The length of the well-formed UTF-8 sequence at `p` (whose first byte is at least
// 0x80) and its code point in `c`, or 0 when there is none (overlong forms too).
inline std::size_t Utf8Decode(const unsigned char* p, const unsigned char* end, std::uint32_t& c) {
    const unsigned char lead = *p;
    std::size_t length;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        c = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        c = lead & 0x07;
    } else {
        return 0;
    }
    if (static_cast<std::size_t>(end - p) < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        c = (c << 6) | (p[i] & 0x3F);
    }
    if ((length == 3 && c < 0x800) || (length == 4 && c < 0x10000)) return 0;
    return length;
}

// The length of the well-formed UTF-8 sequence of an XML character at `p` (whose
// first byte is at least 0x80), or 0 when there is none.
inline std::size_t Utf8Sequence(const unsigned char* p, const unsigned char* end) {
    std::uint32_t c = 0;
    const std::size_t length = Utf8Decode(p, end, c);
    return length != 0 && IsXmlChar(c) ? length : 0;
}

// One step of a fault's path: "/name", or "/name[index]" unless index is npos.
inline void AppendPathStep(std::string& path, std::string_view name, std::size_t index) {
    path += '/';
    path += name;
    if (index != static_cast<std::size_t>(-1)) {
        path += '[';
        path += std::to_string(index);
        path += ']';
    }
}

}  // namespace Orbit::Wire
