// The wire's decoder on any input: the first byte picks the API version, the second
// what the rest is read as (a request, the response of a method the third byte
// picks, a fault, a value). Invariants: input is either accepted or refused with a
// fault of its own (a MethodFault exception), never anything else; what is accepted
// encodes again, and that text decodes and encodes to itself.
#include <cstdint>
#include <string>

#include "codec_fuzz.h"
#include "orbit/Orbit.h"
#include "orbit/wire/Codec.h"

using CodecFuzz::Stable;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const CodecFuzz::World world;
    if (size < 3) return 0;
    Orbit::Version* version = world.versions[data[0] % world.versions.size()];
    const Orbit::Wire::Codec codec(*version, Orbit::Wire::Limits{1u << 16, 24, 4096});
    const std::string body(reinterpret_cast<const char*>(data + 3), size - 3);
    switch (data[1] % 4) {
    case 0:
        Stable("wire", body, [&](const std::string& b) { return codec.DecodeRequest(b); },
               [&](const Orbit::Wire::Request& r) { return codec.EncodeRequest(*r.target, *r.method, r.args); });
        break;
    case 1: {
        Orbit::ManagedMethod* method = world.methods[data[2] % world.methods.size()];
        Stable("wire", body, [&](const std::string& b) { return codec.DecodeResponse(b, *method); },
               [&](const Kernite::Ref<Orbit::Any>& r) { return codec.EncodeResponse(*method, r.Get()); });
        break;
    }
    case 2:
        Stable("wire", body, [&](const std::string& b) { return codec.DecodeFault(b); },
               [&](const Kernite::Ref<Orbit::MethodFault>& f) { return codec.EncodeFault(*f); });
        break;
    default:
        Stable("wire", body, [&](const std::string& b) { return codec.DecodeValue(b); },
               [&](const Kernite::Ref<Orbit::Any>& v) { return codec.EncodeValue(v.Get()); });
        break;
    }
    return 0;
}
