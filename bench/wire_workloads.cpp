// The wire: encoding and decoding the snapshot tree and a full location as SOAP
// values, side by side with protobuf's binary and JSON forms of the twin messages.
// Every workload reports the bytes of one message; ours report allocations per
// message, and decoding per tree node.
#include <google/protobuf/util/json_util.h>
#include <rapidjson/document.h>
#include <simdjson.h>

#include <nlohmann/json.hpp>
#include <string>

#include "bench.h"
#include "orbit/wire/Codec.h"
#include "orbit/wire/Json.h"
#include "twins.h"

namespace TarnBench {
namespace {

namespace pb = ::tarnbench;
using Kernite::Ref;

// Built once, on the first call, and shared by every wire workload, so building the codec for the
// version never counts inside a timed loop.
const Orbit::Wire::Codec& WireCodec() {
    static const Orbit::Wire::Codec codec(*Orbit::GetVersionMap()->GetVersion("tarn.version.dev"));
    return codec;
}

// The tree for a node count, or the location for 0.
Ref<Orbit::Any> OurValue(int n) {
    // An n of 0 picks the location; any other n is the node count of the snapshot tree, so one
    // benchmark argument serves both kinds of value.
    if (n == 0) return Ref<Orbit::Any>(MakeLocation());
    return Ref<Orbit::Any>(MakeVmState(n));
}

void FillTwin(google::protobuf::Message* message, int n) {
    // The casts hold only when `message` came from NewTwin with the same n: both pick the location
    // for 0 and the VM state otherwise.
    if (n == 0) FillLocation(static_cast<pb::VmLocation*>(message));
    else FillVmState(static_cast<pb::VmState*>(message), n);
}

std::unique_ptr<google::protobuf::Message> NewTwin(int n) {
    // Makes the same choice as OurValue, so each protobuf workload measures the twin of the value
    // our codec handles.
    if (n == 0) return std::make_unique<pb::VmLocation>();
    return std::make_unique<pb::VmState>();
}

void Report(benchmark::State& state, std::size_t bytes) {
    // The size of one encoded message, taken from outside the loop, so it is the same figure
    // whatever the iteration count.
    state.counters["bytes"] = static_cast<double>(bytes);
}

void BM_wire_encode(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const Ref<Orbit::Any> value = OurValue(n);
    const std::string xml = WireCodec().EncodeValue(value.Get());
    // A round trip before any timing: if decoding the encoded text does not give back an equal
    // value, the benchmark fails rather than time a wrong encoding. `xml` also gives the byte
    // count reported at the end.
    if (!value->_IsEqual(WireCodec().DecodeValue(xml).Get())) return Fail(state, "the value does not come back");
    // Placed after the setup and the check and just before the loop, so the values built above
    // happen before it.
    AllocationCount allocations(state);
    for (auto _ : state) {
        std::string text = WireCodec().EncodeValue(value.Get());
        benchmark::DoNotOptimize(text.data());
    }
    // No per-node argument here: the header reports allocations per message for encoding and per
    // tree node only for decoding.
    allocations.Report();
    Report(state, xml.size());
}

void BM_wire_decode(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const Ref<Orbit::Any> value = OurValue(n);
    const std::string xml = WireCodec().EncodeValue(value.Get());
    if (!value->_IsEqual(WireCodec().DecodeValue(xml).Get())) return Fail(state, "the value does not come back");
    AllocationCount allocations(state);
    for (auto _ : state) {
        Ref<Orbit::Any> back = WireCodec().DecodeValue(xml);
        benchmark::DoNotOptimize(back.Get());
    }
    // Passing n reports the decode's allocations per tree node as well, e.g. a count per message
    // divided over 4096 nodes.
    allocations.Report(1.0, n);
    Report(state, xml.size());
}

void BM_binary_encode(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    auto source = NewTwin(n);
    FillTwin(source.get(), n);
    std::string bytes;
    for (auto _ : state) {
        // Clearing keeps the string's capacity, so after the first iteration the loop mostly times
        // serialization rather than growing the buffer.
        bytes.clear();
        source->SerializeToString(&bytes);
        benchmark::DoNotOptimize(bytes.data());
    }
    Report(state, bytes.size());
}

void BM_binary_decode(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    auto source = NewTwin(n);
    FillTwin(source.get(), n);
    const std::string bytes = source->SerializeAsString();
    AllocationCount allocations(state);
    for (auto _ : state) {
        // A fresh message each iteration, as our decode builds a fresh value, so both sides pay
        // for the objects they produce.
        auto back = NewTwin(n);
        if (!back->ParseFromString(bytes)) return Fail(state, "protobuf does not parse its own bytes");
        benchmark::DoNotOptimize(back.get());
    }
    allocations.Report(1.0, n);
    Report(state, bytes.size());
}

void BM_json_encode(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    auto source = NewTwin(n);
    FillTwin(source.get(), n);
    std::string json;
    for (auto _ : state) {
        json.clear();
        // A failed conversion stops the workload with a message instead of timing an empty string.
        if (!google::protobuf::util::MessageToJsonString(*source, &json).ok()) return Fail(state, "no JSON");
        benchmark::DoNotOptimize(json.data());
    }
    Report(state, json.size());
}

void BM_json_decode(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    auto source = NewTwin(n);
    FillTwin(source.get(), n);
    std::string json;
    if (!google::protobuf::util::MessageToJsonString(*source, &json).ok()) return Fail(state, "no JSON");
    {
        // The JSON round trip is judged by comparing binary serializations of the parsed and
        // original messages; the block ends before counting starts, so this check's message is
        // gone by then.
        auto back = NewTwin(n);
        if (!google::protobuf::util::JsonStringToMessage(json, back.get()).ok() ||
            back->SerializeAsString() != source->SerializeAsString())
            return Fail(state, "the JSON does not come back");
    }
    AllocationCount allocations(state);
    for (auto _ : state) {
        auto back = NewTwin(n);
        if (!google::protobuf::util::JsonStringToMessage(json, back.get()).ok()) return Fail(state, "no parse");
        benchmark::DoNotOptimize(back.get());
    }
    allocations.Report(1.0, n);
    Report(state, json.size());
}

// Built once, like WireCodec, for the same version, so our XML and JSON forms encode the same
// value.
const Orbit::Wire::JsonCodec& OurJson() {
    static const Orbit::Wire::JsonCodec codec(*Orbit::GetVersionMap()->GetVersion("tarn.version.dev"));
    return codec;
}

void BM_our_json_encode(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const Ref<Orbit::Any> value = OurValue(n);
    const std::string json = OurJson().EncodeValue(value.Get());
    // The same round-trip check as the XML workloads, here through our JSON codec.
    if (!value->_IsEqual(OurJson().DecodeValue(json).Get())) return Fail(state, "the value does not come back");
    for (auto _ : state) {
        std::string text = OurJson().EncodeValue(value.Get());
        benchmark::DoNotOptimize(text.data());
    }
    Report(state, json.size());
}

void BM_our_json_decode(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const Ref<Orbit::Any> value = OurValue(n);
    const std::string json = OurJson().EncodeValue(value.Get());
    if (!value->_IsEqual(OurJson().DecodeValue(json).Get())) return Fail(state, "the value does not come back");
    AllocationCount allocations(state);
    for (auto _ : state) {
        Ref<Orbit::Any> back = OurJson().DecodeValue(json);
        benchmark::DoNotOptimize(back.Get());
    }
    allocations.Report(1.0, n);
    Report(state, json.size());
}

// What reading the same text costs the JSON libraries alone, into their own trees,
// before a single value of ours would be built from them: the floor of a decoder
// on top of each.
template <class Parse>
void ParseOnly(benchmark::State& state, Parse parse) {
    // The text comes from our own JSON codec, so each library reads exactly the bytes that
    // json/decode reads for the same argument.
    const std::string json = OurJson().EncodeValue(OurValue(static_cast<int>(state.range(0))).Get());
    // A text the library rejects fails the workload, since timing a parse that stops early would
    // understate its cost.
    if (!parse(json)) return Fail(state, "the library does not read the text");
    // Keeping the parse's result stops the call from being optimised away.
    for (auto _ : state) benchmark::DoNotOptimize(parse(json));
    Report(state, json.size());
}

void BM_rapidjson_parse(benchmark::State& state) {
    ParseOnly(state, [](const std::string& json) {
        rapidjson::Document document;
        document.Parse<rapidjson::kParseFullPrecisionFlag>(json.data(), json.size());
        return !document.HasParseError();
    });
}

void BM_simdjson_parse(benchmark::State& state) {
    // The parser lives outside the timed lambda and is captured by reference, so its buffers are
    // reused across iterations; the other two libraries build a new document on every call.
    simdjson::dom::parser parser;
    ParseOnly(state, [&](const std::string& json) {
        simdjson::dom::element root;
        return parser.parse(json).get(root) == simdjson::SUCCESS;
    });
}

void BM_nlohmann_parse(benchmark::State& state) {
    // Each call builds nlohmann's full tree from the text; the result is tested only to keep the
    // parse live.
    ParseOnly(state, [](const std::string& json) { return !nlohmann::json::parse(json).is_discarded(); });
}

// Arg 0 is the full location; the others are node counts of the snapshot tree.
void Sizes(benchmark::internal::Benchmark* b) { b->Arg(0)->Arg(64)->Arg(4096); }

}  // namespace

// Each workload runs with the location and with trees of 64 and 4096 nodes, and the names pair
// each encode with its decode across the formats for side-by-side reading.
BENCHMARK(BM_wire_encode)->Name("wire/encode")->Apply(Sizes);
BENCHMARK(BM_wire_decode)->Name("wire/decode")->Apply(Sizes);
BENCHMARK(BM_binary_encode)->Name("protobuf_binary/encode")->Apply(Sizes);
BENCHMARK(BM_binary_decode)->Name("protobuf_binary/decode")->Apply(Sizes);
BENCHMARK(BM_json_encode)->Name("protobuf_json/encode")->Apply(Sizes);
BENCHMARK(BM_json_decode)->Name("protobuf_json/decode")->Apply(Sizes);
BENCHMARK(BM_our_json_encode)->Name("json/encode")->Apply(Sizes);
BENCHMARK(BM_our_json_decode)->Name("json/decode")->Apply(Sizes);
BENCHMARK(BM_rapidjson_parse)->Name("rapidjson/parse_only")->Apply(Sizes);
BENCHMARK(BM_simdjson_parse)->Name("simdjson/parse_only")->Apply(Sizes);
BENCHMARK(BM_nlohmann_parse)->Name("nlohmann/parse_only")->Apply(Sizes);

}  // namespace TarnBench
