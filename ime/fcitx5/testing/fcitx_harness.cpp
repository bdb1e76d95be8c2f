#include "ime/fcitx5/testing/fcitx_harness.h"

#include <algorithm>
#include <stdexcept>

#include <fcitx-utils/testing.h>
#include <fcitx-utils/utf8.h>
#include <fcitx/addonmanager.h>
#include <fcitx/inputcontextmanager.h>
#include <fcitx/inputmethodgroup.h>
#include <fcitx/inputmethodmanager.h>
#include <fcitx/inputpanel.h>
#include <systemd/sd-event.h>

namespace tavrin::ime::fcitx5::testing {

using namespace std::chrono_literals;

TestInputContext::TestInputContext(fcitx::InputContextManager& manager, const std::string& program,
                                   bool surroundingText, bool preedit)
    : InputContext(manager, program) {
    created();
    fcitx::CapabilityFlags caps;
    if (preedit) {
        caps |= fcitx::CapabilityFlag::Preedit;
    }
    if (surroundingText) {
        caps |= fcitx::CapabilityFlag::SurroundingText;
    }
    setCapabilityFlags(caps);
    setCursorRect(fcitx::Rect(100, 200, 101, 220));
    report();
}

TestInputContext::~TestInputContext() {
    destroy();
}

std::string TestInputContext::preedit() {
    return inputPanel().clientPreedit().toString();
}

void TestInputContext::commitStringImpl(const std::string& text) {
    commits.push_back(text);
    // The caret counts code points but std::string edits by bytes, so each position is converted
    // first.
    doc.insert(bytesOf(caret), text);
    caret += fcitx::utf8::length(text);
    report();
}

void TestInputContext::deleteSurroundingTextImpl(int offset, unsigned size) {
    deletions.emplace_back(offset, size);
    // The offset is relative to the caret and may be negative: with the caret at 5, offset -2 and
    // size 2 erase code points 3 and 4 and leave the caret at 3.
    const auto start = static_cast<std::size_t>(static_cast<int>(caret) + offset);
    doc.erase(bytesOf(start), bytesOf(start + size) - bytesOf(start));
    caret = start;
    report();
}

std::size_t TestInputContext::bytesOf(std::size_t codePoints) const {
    return static_cast<std::size_t>(
        fcitx::utf8::ncharByteLength(doc.begin(), std::min(codePoints, fcitx::utf8::length(doc))));
}

void TestInputContext::report() {
    if (!capabilityFlags().test(fcitx::CapabilityFlag::SurroundingText)) {
        return;
    }
    surroundingText().setText(doc, static_cast<unsigned>(caret), static_cast<unsigned>(caret));
    updateSurroundingText();
}

FcitxHarness::FcitxHarness() {
    fcitx::setupTestingEnvironment(TAVRIN_FCITX5_BUILD_DIR, {"."},
                                   {"testdata", "/usr/share/fcitx5"});
    char arg0[] = "tavrin-fcitx5-test";
    char arg1[] = "--disable=all";
    char arg2[] = "--enable=testfrontend,testim,clipboard,tavrin";
    char* argv[] = {arg0, arg1, arg2};
    instance_ = std::make_unique<fcitx::Instance>(3, argv);
    instance_->addonManager().registerDefaultLoader(nullptr);
    instance_->initialize();
    instance_->setRunning(true);
    auto& imm = instance_->inputMethodManager();
    // This is a copy; the edits take effect only once setGroup() hands it back.
    auto group = imm.currentGroup();
    group.inputMethodList().clear();
    group.inputMethodList().push_back(fcitx::InputMethodGroupItem("tavrin"));
    group.setDefaultInputMethod("tavrin");
    imm.setGroup(std::move(group));
}

FcitxHarness::~FcitxHarness() {
    // The contexts are registered with the instance's manager, so they must go before the instance
    // does.
    contexts_.clear();
    instance_.reset();
}

TestInputContext& FcitxHarness::field(const std::string& program, bool surroundingText,
                                      bool preedit) {
    // Held by pointer, so references returned earlier stay valid when the vector grows.
    contexts_.push_back(std::make_unique<TestInputContext>(instance_->inputContextManager(),
                                                           program, surroundingText, preedit));
    TestInputContext& ic = *contexts_.back();
    ic.focusIn();
    waitForDictionary();
    return ic;
}

TavrinEngine& FcitxHarness::engine() {
    auto* addon = instance_->addonManager().addon("tavrin", true);
    if (!addon) {
        throw std::runtime_error("fcitx5 could not load the tavrin addon");
    }
    return *static_cast<TavrinEngine*>(addon);
}

void FcitxHarness::waitForDictionary() {
    for (int i = 0; i < 1000 && !engine().pinyinEngine().loaded(); ++i) {
        run(10ms);
    }
}

void FcitxHarness::run(std::chrono::milliseconds span) {
    auto* event = static_cast<sd_event*>(instance_->eventLoop().nativeHandle());
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(
            end - std::chrono::steady_clock::now());
        // One call may return early after dispatching an event, hence the loop around it. A
        // negative remainder must become 0, since as an unsigned value it would be an enormous
        // timeout.
        sd_event_run(event, static_cast<std::uint64_t>(std::max<std::int64_t>(left.count(), 0)));
    }
}

bool FcitxHarness::press(fcitx::InputContext& ic, const std::string& key, bool release) {
    fcitx::KeyEvent event(&ic, fcitx::Key(key), release);
    const bool accepted = ic.keyEvent(event);
    run(1ms);
    return accepted;
}

void FcitxHarness::type(fcitx::InputContext& ic, const std::string& letters) {
    for (const char c : letters) {
        press(ic, std::string(1, c));
    }
}

void FcitxHarness::shiftTap(fcitx::InputContext& ic) {
    press(ic, "Shift_L");
    // Shift is still held at the moment of its own release, so that event carries the Shift state.
    press(ic, "Shift+Shift_L", true);
}

} // namespace tavrin::ime::fcitx5::testing
