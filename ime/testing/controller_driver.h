#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "bridge/testing/scripted_transport.h"
#include "common/virtual_main_loop.h"
#include "engine/pinyin_engine.h"
#include "ime/input_controller.h"
#include "ime/memory_pasteboard.h"
#include "ime/memory_text_client.h"
#include "ime/recording_panel_host.h"
#include "ime/testing/in_memory_preferences.h"

namespace tavrin::ime::testing {

/// Plays a byte string as what a user and the companion do to one controller: keys, pauses on
/// the virtual clock, stream lines and one-shot answers, a second field taking the focus. Made
/// for fuzzing: every byte string is a valid script. After each step it checks what must hold
/// whatever happened, and `play` returns the first broken rule (empty when none broke).
///
/// The bridge file must already be in place (a TestHome), and `engine` loaded as the caller
/// wishes; it is shared across scripts.
class ControllerDriver {
public:
    explicit ControllerDriver(engine::PinyinEngine& engine);
    ~ControllerDriver();

    std::string play(std::span<const std::uint8_t> script);

    /// The dictionary the fuzz target and the regression tests load.
    static const char* const kDictionary;

private:
    void step(std::uint8_t op, std::uint8_t arg);
    void key(int keyCode, std::string characters, std::uint32_t flags = 0);
    void answerStream(std::uint8_t arg);
    void endStream(std::uint8_t arg);
    void answerCall(std::uint8_t arg);
    std::string broken() const;
    /// A composition of field `i` that was there before the step `op` and is gone after it left
    /// nothing in the document, though the step was no key that throws a composition away.
    std::string vanished(int i, std::uint8_t op, const std::string& before,
                         std::size_t insertionsBefore) const;

    // The activation exchange replaces the process-wide language tables: each script starts
    // from the same ones and leaves them as they were.
    std::vector<std::string> langs_;
    std::map<std::string, std::string> tags_;
    std::map<std::string, std::string> names_;
    VirtualMainLoop loop_;
    InMemoryPreferences prefs_;
    RecordingPanelHost panels_;
    MemoryPasteboard pasteboard_;
    bridge::testing::ScriptedTransport transport_{loop_};
    ImeProcess process_;
    // Two fields, each with its controller, as the hosts have one per field.
    MemoryTextClient clients_[2] = {MemoryTextClient("org.app.first", "ab"),
                                    MemoryTextClient("org.app.second", "")};
    std::shared_ptr<TavrinInputController> controllers_[2];
    int focused_ = 0;
    std::size_t answeredCalls_ = 0;
};

} // namespace tavrin::ime::testing
