// JSON text, read and written by hand: the reader pulls one token at a time straight
// from the buffer (no tree), keeps numbers as their text so that their type decides
// their range, and knows the path, the depth and the count of values read, so that
// every refusal names where it stands.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "orbit/wire/Codec.h"
#include "orbit/wire/Faults.h"

namespace Orbit::Wire {

// Appends `text` as a JSON string; false (leaving `out` partly written) when it is not
// UTF-8.
bool AppendJsonString(std::string& out, std::string_view text);

class JsonScanner {
public:
    enum class Token { Object, Array, String, Number, True, False, Null, End, Invalid };

    // Refuses text beyond the size limit at once.
    JsonScanner(std::string_view text, const Limits& limits, std::string_view root);

    // What comes next, past blanks.
    Token Peek();
    // The same where a value must come: no value there is malformed.
    Token PeekValue();
    // '{' or '[': one value and one level deeper. A container that is not there is
    // refused as `what` (InvalidValue).
    void OpenObject(const char* what);
    void OpenArray(const char* what);
    // The next key of the object opened last, into `key`; false at its end (the level
    // closed). `first` is the caller's, true before the first key.
    bool NextKey(bool& first, std::string& key);
    bool NextItem(bool& first);
    // A string value into `into`; anything else is refused as `what`.
    void String(std::string& into, const char* what);
    // A number's text, checked against JSON's grammar.
    std::string_view NumberText();
    // true, false or null consumed.
    void Literal(Token token);
    // Skips one value of any kind (depth and count still apply).
    void SkipValue();
    // Nothing but blanks may follow.
    void End();

    // The path: steps pushed and popped by the reader of the values.
    // `name` must outlive its step: a slot's name or a literal.
    void Push(std::string_view name, std::size_t index = npos) { _path.push_back({name, index}); }
    void Index(std::size_t index) { _path.back().index = index; }
    void Pop() { _path.pop_back(); }
    std::string Path() const;

    template <class F>
    [[noreturn]] void Fail(const std::string& what) const {
        ThrowFault<F>(Path(), what);
    }
    // F at the step `key` below the path, which need not outlive the call.
    template <class F>
    [[noreturn]] void FailAt(std::string_view key, const std::string& what) {
        _failedKey.assign(key);
        Push(_failedKey);
        Fail<F>(what);
    }
    // MalformedMessage naming the line and column of the byte at hand.
    [[noreturn]] void Malformed(const std::string& what) const;

    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

private:
    void Count();
    void Deeper();
    void Expect(char c);
    void Word(std::string_view word);

    std::string_view _text;
    std::size_t _at = 0;
    Limits _limits;
    int _depth = 0;
    std::size_t _values = 0;
    std::string _root;
    struct Step {
        std::string_view name;
        std::size_t index;
    };
    std::vector<Step> _path;
    std::string _failedKey;
};

}  // namespace Orbit::Wire
