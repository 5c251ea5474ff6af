// The JSON reader on any input: the first byte picks the API version, the second
// what the rest is read as (the arguments or the result of a method the third byte
// picks, a fault, a value). Invariants: input is either accepted or refused with a
// fault of its own, never anything else; what is accepted encodes again, and that
// text decodes and encodes to itself.
#include <cstdint>
#include <string>

#include "codec_fuzz.h"
#include "orbit/Orbit.h"
#include "orbit/wire/Json.h"

using CodecFuzz::Stable;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const CodecFuzz::World world;
    if (size < 3) return 0;
    Orbit::Version* version = world.versions[data[0] % world.versions.size()];
    const Orbit::Wire::JsonCodec codec(*version, Orbit::Wire::Limits{1u << 16, 24, 4096});
    const std::string text(reinterpret_cast<const char*>(data + 3), size - 3);
    Orbit::ManagedMethod* method = world.methods[data[2] % world.methods.size()];
    switch (data[1] % 4) {
    case 0:
        Stable("json", text, [&](const std::string& t) { return codec.DecodeArguments(*method, t); },
               [&](const Kernite::RefVector<Orbit::Any>& args) { return codec.EncodeArguments(*method, args); });
        break;
    case 1:
        Stable("json", text, [&](const std::string& t) { return codec.DecodeResult(*method, t); },
               [&](const Kernite::Ref<Orbit::Any>& r) { return codec.EncodeResult(*method, r.Get()); });
        break;
    case 2:
        Stable("json", text, [&](const std::string& t) { return codec.DecodeFault(t); },
               [&](const Kernite::Ref<Orbit::MethodFault>& f) { return codec.EncodeFault(*f); });
        break;
    default:
        Stable("json", text, [&](const std::string& t) { return codec.DecodeValue(t); },
               [&](const Kernite::Ref<Orbit::Any>& v) { return codec.EncodeValue(v.Get()); });
        break;
    }
    return 0;
}
