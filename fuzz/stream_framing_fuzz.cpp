// The streaming call's line cutter against the plainest possible one: however the response is
// cut into pieces, the objects handed on are those of the complete lines, in order, each as soon
// as its line feed has arrived.
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>
#include <nlohmann/json.hpp>

#include "bridge/stream_call.h"
#include "bridge/testing/scripted_transport.h"
#include "common/testing/test_home.h"
#include "common/virtual_main_loop.h"
#include "fuzz/fuzz_check.h"

namespace {

using nlohmann::json;

using tavrin::fuzz::check;

// The objects of every complete line of `body`.
std::vector<json> referenceObjects(const std::string& body) {
    std::vector<json> objects;
    std::size_t start = 0;
    for (std::size_t lf; (lf = body.find('\n', start)) != std::string::npos; start = lf + 1) {
        json value = json::parse(body.substr(start, lf - start), nullptr, false);
        if (value.is_object()) {
            objects.push_back(std::move(value));
        }
    }
    return objects;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static tavrin::testing::TestHome home;
    static const bool bridgeFile = [] {
        home.writeBridgeFile(R"({"port": 8123, "token": "t"})");
        return true;
    }();
    (void)bridgeFile;

    FuzzedDataProvider in(data, size);
    std::vector<std::string> pieces;
    std::string body;
    while (in.remaining_bytes() > 0) {
        pieces.push_back(in.ConsumeRandomLengthString(64));
        body += pieces.back();
    }

    tavrin::VirtualMainLoop loop;
    tavrin::bridge::testing::ScriptedTransport transport(loop);
    std::vector<json> got;
    std::size_t errors = 0;
    auto stream = tavrin::bridge::StreamCall::create(
        transport, "/ime/stream", json::object(), [&got](const json& o) { got.push_back(o); },
        [&errors](const std::string&) { ++errors; });
    check(stream != nullptr, "no stream");
    std::string fed;
    for (const auto& piece : pieces) {
        transport.send(0, piece);
        fed += piece;
        check(got.size() == referenceObjects(fed).size(),
              "an object came before its line feed, or not when it did");
    }
    transport.finish(0);
    loop.runPending();
    check(got == referenceObjects(body), "the objects differ from the complete lines' objects");
    check(errors == 0, "a clean end reported an error");
    return 0;
}
