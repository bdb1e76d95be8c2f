// The model server's event stream reader: however the bytes are cut, the events are those of the
// whole stream read at once; what the chat reader and the translation cleaner make of them stays
// well-formed text without control characters.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "common/utf8.h"
#include "companion/prompts.h"
#include "companion/sse_reader.h"
#include "fuzz/fuzz_check.h"

namespace {

using tavrin::companion::SseEvent;
using tavrin::companion::SseReader;

// The reference: one feed() of everything, then what finish() still hands over, appended so that
// the order stays that of the stream.
std::vector<SseEvent> readWhole(const std::string& stream) {
    SseReader reader;
    std::vector<SseEvent> events = reader.feed(stream);
    for (SseEvent& event : reader.finish()) {
        events.push_back(std::move(event));
    }
    return events;
}

using tavrin::fuzz::check;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    std::vector<std::size_t> cuts;
    const std::size_t cutCount = input.ConsumeIntegralInRange<std::size_t>(0, 16);
    for (std::size_t i = 0; i < cutCount; ++i) {
        cuts.push_back(input.ConsumeIntegralInRange<std::size_t>(0, 64));
    }
    const std::string stream = input.ConsumeRemainingBytesAsString();

    SseReader reader;
    std::vector<SseEvent> events;
    std::size_t at = 0;
    for (std::size_t i = 0; at < stream.size(); ++i) {
        const std::size_t length = cuts.empty() ? stream.size() : cuts[i % cuts.size()] + 1;
        for (SseEvent& event : reader.feed(std::string_view(stream).substr(at, length))) {
            events.push_back(std::move(event));
        }
        at += length;
    }
    for (SseEvent& event : reader.finish()) {
        events.push_back(std::move(event));
    }
    check(events == readWhole(stream), "events depend on where the bytes were cut");

    tavrin::companion::ChatStream chat;
    for (const SseEvent& event : events) {
        chat.take(event);
    }
    check(!chat.complete() || (chat.ended() && !chat.failed), "an answer complete without an end");
    for (const std::string& raw : {chat.content, stream}) {
        const std::string clean = tavrin::companion::cleanTranslation(raw);
        if (tavrin::isValidUtf8(raw)) {
            check(tavrin::isValidUtf8(clean), "cleaning broke the UTF-8 of valid text");
        }
        for (const unsigned char c : clean) {
            check(c >= 0x20 || c == '\n', "a control character survived cleaning");
        }
        check(clean.find("<think>") == std::string::npos ||
                  raw.find("</think>") != std::string::npos,
              "an unclosed reasoning block was shown");
        // What is shown while the answer grows never shows reasoning the chat template opened.
        for (const bool mayBeginInReasoning : {false, true}) {
            const std::string partial =
                tavrin::companion::partialTranslation(raw, mayBeginInReasoning);
            check(!mayBeginInReasoning || partial.empty() ||
                      tavrin::companion::closesReasoningItNeverOpened(raw),
                  "text that may be reasoning was shown");
        }
    }
    return 0;
}
