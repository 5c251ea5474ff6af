// The JSON reader on any input: the first byte picks the API version, the second
// what the rest is read as (the arguments or the result of a method the third byte
// picks, a fault, a value). Invariants: input is either accepted or refused with a
// fault of its own, never anything else; what is accepted encodes again, and that
// text decodes and encodes to itself.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "orbit/Orbit.h"
#include "orbit/wire/Json.h"

namespace {

struct World {
    std::vector<Orbit::Version*> versions;
    std::vector<Orbit::ManagedMethod*> methods;
    World() {
        versions = Orbit::GetVersionMap()->GetVersions();
        for (Orbit::Type* type : Orbit::GetTypeMap()->GetTypes())
            if (auto* managed = dynamic_cast<Orbit::ManagedObjectType*>(type))
                for (const auto& member : managed->GetMembers()) methods.push_back(member.Get());
    }
};

[[noreturn]] void Finding(const std::string& what, const std::string& text) {
    std::fprintf(stderr, "json fuzzer: %s\n%s\n", what.c_str(), text.c_str());
    std::abort();
}

template <class Decode, class Encode>
void Stable(const std::string& text, Decode decode, Encode encode) {
    std::string once;
    try {
        once = encode(decode(text));
    } catch (const Orbit::MethodFault::Exception&) {
        return;
    }
    std::string twice;
    try {
        twice = encode(decode(once));
    } catch (const std::exception& e) {
        Finding(std::string("what the codec wrote does not read back: ") + e.what(), once);
    }
    if (once != twice) Finding("encoding what was decoded is not stable", once + "\n" + twice);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const World world;
    if (size < 3) return 0;
    Orbit::Version* version = world.versions[data[0] % world.versions.size()];
    const Orbit::Wire::JsonCodec codec(*version, Orbit::Wire::Limits{1u << 16, 24, 4096});
    const std::string text(reinterpret_cast<const char*>(data + 3), size - 3);
    Orbit::ManagedMethod* method = world.methods[data[2] % world.methods.size()];
    switch (data[1] % 4) {
    case 0:
        Stable(text, [&](const std::string& t) { return codec.DecodeArguments(*method, t); },
               [&](const Kernite::RefVector<Orbit::Any>& args) { return codec.EncodeArguments(*method, args); });
        break;
    case 1:
        Stable(text, [&](const std::string& t) { return codec.DecodeResult(*method, t); },
               [&](const Kernite::Ref<Orbit::Any>& r) { return codec.EncodeResult(*method, r.Get()); });
        break;
    case 2:
        Stable(text, [&](const std::string& t) { return codec.DecodeFault(t); },
               [&](const Kernite::Ref<Orbit::MethodFault>& f) { return codec.EncodeFault(*f); });
        break;
    default:
        Stable(text, [&](const std::string& t) { return codec.DecodeValue(t); },
               [&](const Kernite::Ref<Orbit::Any>& v) { return codec.EncodeValue(v.Get()); });
        break;
    }
    return 0;
}
