// What the codec fuzzers share: the registered versions and methods to pick from, and
// the check that what a codec accepted encodes to a fixed point.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "orbit/Orbit.h"

namespace CodecFuzz {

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

[[noreturn]] inline void Finding(const char* fuzzer, const std::string& what, const std::string& text) {
    std::fprintf(stderr, "%s fuzzer: %s\n%s\n", fuzzer, what.c_str(), text.c_str());
    std::abort();
}

// Encodes what was decoded; the text must then be a fixed point. A refusal is a
// fault of the codec's own and ends the check.
template <class Decode, class Encode>
void Stable(const char* fuzzer, const std::string& text, Decode decode, Encode encode) {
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
        Finding(fuzzer, std::string("what the codec wrote does not read back: ") + e.what(), once);
    }
    if (once != twice) Finding(fuzzer, "encoding what was decoded is not stable", once + "\n" + twice);
}

}  // namespace CodecFuzz
