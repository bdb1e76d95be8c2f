#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <fcitx/inputcontext.h>
#include <fcitx/instance.h>

#include "ime/fcitx5/tavrin_engine.h"

namespace tavrin::ime::fcitx5::testing {

/// An application's text field: a one-line document whose caret follows the commits, reported
/// to fcitx5 as surrounding text when the field offers it; it shows a preedit when it offers
/// that.
class TestInputContext final : public fcitx::InputContext {
public:
    TestInputContext(fcitx::InputContextManager& manager, const std::string& program,
                     bool surroundingText, bool preedit = true);
    ~TestInputContext() override;

    const char* frontend() const override { return "tavrin-test"; }

    std::string doc;
    std::size_t caret = 0; ///< code points
    std::vector<std::string> commits;
    std::vector<std::pair<int, unsigned>> deletions;

    std::string preedit();

protected:
    void commitStringImpl(const std::string& text) override;
    void deleteSurroundingTextImpl(int offset, unsigned size) override;

    void forwardKeyImpl(const fcitx::ForwardKeyEvent&) override {}

    void updatePreeditImpl() override {}

private:
    std::size_t bytesOf(std::size_t codePoints) const;
    void report();
};

/// A real fcitx5 instance in this process, with our addon loaded from the build tree beside the
/// system's modules (testfrontend, testim, clipboard) and no user configuration, whose event loop
/// runs only when asked. The group holds "tavrin" alone.
class FcitxHarness {
public:
    FcitxHarness();
    ~FcitxHarness();
    FcitxHarness(const FcitxHarness&) = delete;
    FcitxHarness& operator=(const FcitxHarness&) = delete;

    fcitx::Instance& instance() { return *instance_; }

    /// A new focused field, once the dictionary is loaded.
    TestInputContext& field(const std::string& program = "org.example.chat",
                            bool surroundingText = true, bool preedit = true);

    TavrinEngine& engine();

    /// Runs fcitx5's event loop for `span`.
    void run(std::chrono::milliseconds span);

    /// One key through fcitx5 (as fcitx5 spells keys: "a", "Shift+Return", "Alt+r"), then the
    /// loop for a moment; whether the key was consumed.
    bool press(fcitx::InputContext& ic, const std::string& key, bool release = false);
    void type(fcitx::InputContext& ic, const std::string& letters);
    void shiftTap(fcitx::InputContext& ic);

private:
    void waitForDictionary();

    std::unique_ptr<fcitx::Instance> instance_;
    std::vector<std::unique_ptr<TestInputContext>> contexts_;
};

} // namespace tavrin::ime::fcitx5::testing
