/*
 * Writes strings as JSON and reads JSON text with a pull scanner over one buffer held by view,
 * where `_at` is the offset of the next byte. A caller first asks Peek or PeekValue what comes
 * next. It then opens containers and walks them with NextKey or NextItem, reads leaves with
 * String, NumberText or Literal, or passes over a value with SkipValue, and finishes with End.
 * Every value read goes through Count and every container also through Deeper, so the element and
 * depth limits hold over the whole text. Each refusal carries the path built by Push, Index and
 * Pop; a malformed one also names the line and column of `_at`.
 */
#include "json_text.h"

#include <array>
#include <cstdint>

#include "orbit/wire/Json.h"
#include "text.h"

namespace Orbit::Wire {
namespace {

// Bytes a string carries as they are: printable ASCII but the quote and the backslash.
constexpr auto kPlain = [] {
    // Value-initialized to all false, so control bytes below 0x20 and every byte from 0x80 up stay
    // out of the plain set and take the slower paths.
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x80; ++c) plain[c] = c != '"' && c != '\\';
    return plain;
}();

// The length of a well-formed UTF-8 sequence of a scalar value at `p` (first byte at
// least 0x80), or 0: JSON carries every one but the surrogates.
std::size_t Utf8Length(const unsigned char* p, const unsigned char* end) {
    std::uint32_t c = 0;
    const std::size_t length = Utf8Decode(p, end, c);
    // A decoded surrogate such as 0xD800, or a value past 0x10FFFF, yields 0 whatever length
    // Utf8Decode reported.
    return (c >= 0xD800 && c < 0xE000) || c > 0x10FFFF ? 0 : length;
}

// Encodes a scalar value as one to four UTF-8 bytes chosen by its range; callers pass at most
// 0x10FFFF. For 0xE9 the second branch writes 0xC3 (0xC0 | 3) and then 0xA9 (0x80 | 0x29).
void AppendUtf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The value of one hex digit in either case, or -1, which hex4 in String takes as a bad escape.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Counts lines and columns up to `offset`, clamped to the text's size, starting from the values
// TextPosition starts with. A newline moves to the next line at column 1, and a UTF-8 continuation
// byte (10xxxxxx) adds nothing, so a two-byte "é" moves the column by one.
TextPosition PositionOf(std::string_view text, std::size_t offset) {
    TextPosition position;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++position.line;
            position.column = 1;
        } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            ++position.column;  // a character, not each byte of one
        }
    }
    return position;
}

// Copies plain bytes and valid UTF-8 sequences in runs: `run` marks the first byte not yet
// appended, and flush appends from there up to `p` only when an escape must be written or the text
// ends.
bool AppendJsonString(std::string& out, std::string_view text) {
    out += '"';
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    const auto* run = p;
    auto flush = [&] { out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run)); };
    while (p < end) {
        const unsigned char c = *p;
        if (kPlain[c]) {
            ++p;
            continue;
        }
        // Multi-byte sequences stay inside the run as they are, since JSON needs no escape for
        // them; they are only checked.
        if (c >= 0x80) {
            const std::size_t n = Utf8Length(p, end);
            if (n == 0) return false;
            p += n;
            continue;
        }
        flush();
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: {
            static const char* const kHex = "0123456789abcdef";
            out += "\\u00";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
        }
        // The escaped byte is consumed here, and the next run starts just after it.
        run = ++p;
    }
    flush();
    out += '"';
    return true;
}

JsonScanner::JsonScanner(std::string_view text, const Limits& limits, std::string_view root)
    : _text(text), _limits(limits), _root(root) {
    if (text.size() > limits.maxBodyBytes)
        ThrowFault<LimitExceeded>(_root, "a text of " + std::to_string(text.size()) + " bytes exceeds the limit of " +
                                             std::to_string(limits.maxBodyBytes));
}

// Starts from the root given at construction and appends each pushed step in order through
// AppendPathStep.
std::string JsonScanner::Path() const {
    std::string path = _root;
    for (const Step& step : _path) AppendPathStep(path, step.name, step.index);
    return path;
}

// The line and column come from `_at`, so a caller moves `_at` to the byte at fault before
// calling, as String does.
void JsonScanner::Malformed(const std::string& what) const {
    const TextPosition at = PositionOf(_text, _at);
    ThrowFault<MalformedMessage>(Path(), "not JSON at line " + std::to_string(at.line) + ", column " +
                                             std::to_string(at.column) + ": " + what);
}

// Advances `_at` past JSON whitespace only (space, tab, newline, carriage return) and classifies
// the value by its first byte without consuming it; a 't' is True before Word checks the rest of
// "true".
JsonScanner::Token JsonScanner::Peek() {
    while (_at < _text.size()) {
        const char c = _text[_at];
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t') break;
        ++_at;
    }
    if (_at == _text.size()) return Token::End;
    switch (_text[_at]) {
    case '{': return Token::Object;
    case '[': return Token::Array;
    case '"': return Token::String;
    case 't': return Token::True;
    case 'f': return Token::False;
    case 'n': return Token::Null;
    default: return _text[_at] == '-' || IsDigit(_text[_at]) ? Token::Number : Token::Invalid;
    }
}

JsonScanner::Token JsonScanner::PeekValue() {
    const Token token = Peek();
    if (token == Token::Invalid || token == Token::End) Malformed("no value");
    return token;
}

// Every value counts once, containers included, and the count never falls when a container closes,
// so the limit bounds the whole text rather than what is open at one time.
void JsonScanner::Count() {
    if (++_values > _limits.maxElements)
        Fail<LimitExceeded>("more values than the limit of " + std::to_string(_limits.maxElements));
}

// The container itself counts as a value; NextKey and NextItem lower `_depth` again at its closing
// bracket.
void JsonScanner::Deeper() {
    Count();
    if (++_depth > _limits.maxDepth)
        Fail<LimitExceeded>("nesting deeper than the limit of " + std::to_string(_limits.maxDepth));
}

// Peek skips blanks first, so "  ," matches ','. At the end of the text the refusal says which
// byte was missing.
void JsonScanner::Expect(char c) {
    const Token token = Peek();
    if (token == Token::End) Malformed(std::string("the text ends where '") + c + "' belongs");
    if (_text[_at] != c) Malformed(std::string("'") + _text[_at] + "' where '" + c + "' belongs");
    ++_at;
}

// The token is checked before '{' is consumed. A value of the wrong kind is therefore refused as
// InvalidValue at the current path, while no value at all is refused as Malformed by PeekValue.
void JsonScanner::OpenObject(const char* what) {
    if (PeekValue() != Token::Object) Fail<InvalidValue>(std::string("not ") + what);
    ++_at;
    Deeper();
}

void JsonScanner::OpenArray(const char* what) {
    if (PeekValue() != Token::Array) Fail<InvalidValue>(std::string("not ") + what);
    ++_at;
    Deeper();
}

// On '}' the level closes and false is returned; otherwise a comma is required before every key
// but the first, which `first` tracks across calls. String counts the key, so the decrement
// cancels that count: {"a":1} counts two values, the object and 1.
bool JsonScanner::NextKey(bool& first, std::string& key) {
    if (Peek() == Token::End) Malformed("the text ends inside an object");
    if (_text[_at] == '}') {
        ++_at;
        --_depth;
        return false;
    }
    if (!first) Expect(',');
    first = false;
    if (Peek() != Token::String) Malformed("an object's key must be a string");
    --_values;  // a key is no value
    String(key, "a key");
    Expect(':');
    return true;
}

// Mirrors NextKey for arrays: ']' closes the level, and a comma is required before every item but
// the first.
bool JsonScanner::NextItem(bool& first) {
    if (Peek() == Token::End) Malformed("the text ends inside an array");
    if (_text[_at] == ']') {
        ++_at;
        --_depth;
        return false;
    }
    if (!first) Expect(',');
    first = false;
    return true;
}

// Appends runs of plain bytes in one step and stops at each quote, backslash, control byte or byte
// from 0x80 up. `_at` is set to that byte before any refusal, so Malformed reports its position;
// for a bad escape, that is the backslash.
void JsonScanner::String(std::string& into, const char* what) {
    if (PeekValue() != Token::String) Fail<InvalidValue>(std::string("not ") + what);
    Count();
    into.clear();
    const auto* begin = reinterpret_cast<const unsigned char*>(_text.data());
    const auto* end = begin + _text.size();
    const auto* p = begin + _at + 1;
    for (;;) {
        const auto* run = p;
        while (p < end && kPlain[*p]) ++p;
        into.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run));
        _at = static_cast<std::size_t>(p - begin);
        if (p == end) Malformed("the text ends inside a string");
        const unsigned char c = *p;
        if (c == '"') {
            ++_at;
            return;
        }
        if (c >= 0x80) {
            const std::size_t n = Utf8Length(p, end);
            if (n == 0) Malformed("not UTF-8");
            into.append(reinterpret_cast<const char*>(p), n);
            p += n;
            continue;
        }
        if (c < 0x20) Malformed("a control character inside a string");
        // A backslash.
        if (p + 1 == end) Malformed("the text ends inside a string");
        const char e = static_cast<char>(p[1]);
        p += 2;
        switch (e) {
        case '"': into += '"'; break;
        case '\\': into += '\\'; break;
        case '/': into += '/'; break;
        case 'b': into += '\b'; break;
        case 'f': into += '\f'; break;
        case 'n': into += '\n'; break;
        case 'r': into += '\r'; break;
        case 't': into += '\t'; break;
        case 'u': {
            auto hex4 = [&](const unsigned char* at) -> long {
                if (end - at < 4) return -1;
                long value = 0;
                for (int i = 0; i < 4; ++i) {
                    const int d = HexDigit(static_cast<char>(at[i]));
                    if (d < 0) return -1;
                    value = value * 16 + d;
                }
                return value;
            };
            long c1 = hex4(p);
            if (c1 < 0) Malformed("a bad \\u escape");
            p += 4;
            if (c1 >= 0xD800 && c1 < 0xDC00) {
                const long c2 = end - p >= 6 && p[0] == '\\' && p[1] == 'u' ? hex4(p + 2) : -1;
                if (c2 < 0xDC00 || c2 >= 0xE000) Malformed("a lone surrogate in a \\u escape");
                p += 6;
                c1 = 0x10000 + ((c1 - 0xD800) << 10) + (c2 - 0xDC00);
            } else if (c1 >= 0xDC00 && c1 < 0xE000) {
                Malformed("a lone surrogate in a \\u escape");
            }
            AppendUtf8(into, static_cast<std::uint32_t>(c1));
            break;
        }
        default: Malformed("an unknown escape");
        }
    }
}

// Checks the grammar while advancing `_at`: an optional minus, then a single 0 or a run of digits,
// then an optional fraction and exponent, each with at least one digit. The value stays as text,
// for the reader of its type to convert.
std::string_view JsonScanner::NumberText() {
    Peek();
    Count();
    const std::size_t start = _at;
    auto digits = [&] {
        const std::size_t from = _at;
        while (_at < _text.size() && IsDigit(_text[_at])) ++_at;
        return _at - from;
    };
    if (_at < _text.size() && _text[_at] == '-') ++_at;
    if (_at < _text.size() && _text[_at] == '0') ++_at;
    else if (digits() == 0) Malformed("a number without digits");
    if (_at < _text.size() && _text[_at] == '.') {
        ++_at;
        if (digits() == 0) Malformed("a number without digits after its point");
    }
    if (_at < _text.size() && (_text[_at] == 'e' || _text[_at] == 'E')) {
        ++_at;
        if (_at < _text.size() && (_text[_at] == '+' || _text[_at] == '-')) ++_at;
        if (digits() == 0) Malformed("a number without digits in its exponent");
    }
    // A digit or point right after an accepted integer part follows a lone zero: in "01" the 0 is
    // taken alone, and the 1 is refused here.
    if (_at < _text.size() && (IsDigit(_text[_at]) || _text[_at] == '.'))
        Malformed("a number with a leading zero");
    return _text.substr(start, _at - start);
}

void JsonScanner::Word(std::string_view word) {
    // substr stops at the end of the text, so a cut-off "tru" fails the comparison.
    if (_text.substr(_at, word.size()) != word) Malformed("not a value");
    _at += word.size();
}

void JsonScanner::Literal(Token token) {
    Count();
    Word(token == Token::True ? "true" : token == Token::False ? "false" : "null");
}

// Recurses once per nesting level, and Deeper bounds that depth before each level opens. Keys are
// read into `scratch` and dropped.
void JsonScanner::SkipValue() {
    std::string scratch;
    switch (PeekValue()) {
    case Token::Object: {
        OpenObject("an object");
        for (bool first = true; NextKey(first, scratch);) SkipValue();
        return;
    }
    case Token::Array: {
        OpenArray("an array");
        for (bool first = true; NextItem(first);) SkipValue();
        return;
    }
    case Token::String: return String(scratch, "a string");
    case Token::Number: NumberText(); return;
    case Token::True:
    case Token::False:
    case Token::Null: return Literal(Peek());
    default: Malformed("no value");
    }
}

void JsonScanner::End() {
    // Called after the root value; anything other than blanks left after it is malformed at its
    // own position.
    if (Peek() != Token::End) Malformed("content after the value");
}

}  // namespace Orbit::Wire
