#pragma once

#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "bridge/testing/scripted_transport.h"
#include "common/testing/test_home.h"
#include "common/virtual_main_loop.h"
#include "ime/input_controller.h"
#include "ime/memory_pasteboard.h"
#include "ime/memory_text_client.h"
#include "ime/recording_panel_host.h"
#include "ime/testing/in_memory_preferences.h"

namespace tavrin::ime::testing {

/// One controller on a virtual-time loop, with every host service in memory and a scripted
/// transport: the common ground of the controller's tests. The home folder is a fresh temporary
/// one, so the bridge file and the log are the test's own.
class ControllerFixture : public ::testing::Test {
protected:
    explicit ControllerFixture(std::string documentText = "")
        : client_("org.app", std::move(documentText)) {}

    /// Writes `text` as a dictionary file and loads it into the engine.
    void loadDictionary(const std::string& text) {
        const std::string path = home_.root() + "/test.dict";
        std::ofstream(path) << text;
        engine_.load(path);
    }

    tavrin::testing::TestHome home_;
    VirtualMainLoop loop_;
    engine::PinyinEngine engine_;
    InMemoryPreferences prefs_;
    RecordingPanelHost panels_;
    MemoryPasteboard pasteboard_;
    bridge::testing::ScriptedTransport transport_{loop_};
    ImeProcess process_{engine_, loop_, prefs_, panels_, pasteboard_, transport_};
    MemoryTextClient client_;
    std::shared_ptr<TavrinInputController> ctl_ =
        std::make_shared<TavrinInputController>(process_, &client_);
};

} // namespace tavrin::ime::testing
