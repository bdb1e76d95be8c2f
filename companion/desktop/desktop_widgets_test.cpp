// Ostrel's Qt widgets on the offscreen platform: what the popup, the settings dialog and the
// translator window show for the core's models, and what their clicks and keys hand back.
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QImage>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/file_text.h"
#include "companion/companion_log.h"
#include "companion/desktop/popup_window.h"
#include "companion/desktop/settings_dialog.h"
#include "companion/desktop/translator_window.h"
#include "companion/translation_memory.h"
#include "companion/upstream.h"
#include "companion/user_vocabulary.h"
#include "panel/palette.h"

namespace tavrin::companion::desktop {
namespace {

using Json = nlohmann::json;
namespace palette = panel::palette;

/// Runs the event loop until `done` holds; false when `limit` passed first.
template <class Predicate>
bool spinUntil(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    // The predicate is tested before the clock, so a condition that already holds succeeds
    // whatever the limit. The steady clock keeps the wait unaffected by changes to the system
    // time.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        // Results from request threads reach the widgets as queued events, so without this call
        // the widgets would never change while the test waits. The short sleep leaves the
        // processor to those threads.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Sends the press straight to the widget, so neither keyboard focus nor a window system is needed.
// No release follows it.
void pressKey(QWidget* widget, Qt::Key key, const QString& text = {}) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(widget, &press);
}

// Searches all descendants by object name and gives null when there is none. Some tests rely on
// that null to show that a button is gone.
QPushButton* button(const QWidget& parent, const QString& name) {
    return parent.findChild<QPushButton*>(name);
}

// ---- the translation popup ----

TranslationPopupModel translationModel() {
    // In a chip, the third value marks the current language and the fourth tells whether its
    // translation is ready. Here Chinese is current and Russian is still waiting.
    TranslationPopupModel model;
    model.source = "Где мой заказ?";
    model.chips = {{"zh", "中", true, true}, {"en", "En", false, true}, {"ru", "Ru", false, false}};
    model.text = "我的订单在哪里？";
    model.pending = false;
    model.canCopy = true;
    return model;
}

// Shows two models one after the other in the same window, so that anything left over from the
// first would be found in the second.
TEST(Popup, ShowsOneChipPerLanguageTheTextAndOnlyTheButtonsTheModelOffers) {
    PopupWindow popup;
    std::vector<std::string> chosen;
    popup.onChip = [&](const std::string& code) { chosen.push_back(code); };
    popup.showTranslation(translationModel());

    // Chips are found by the prefix of their object name, so the count also catches a chip the
    // model did not ask for.
    const QList<QPushButton*> chips =
        popup.findChildren<QPushButton*>(QRegularExpression("^chip-"));
    ASSERT_EQ(chips.size(), 3);
    for (const auto& [code, current] :
         {std::pair{"chip-zh", true}, std::pair{"chip-en", false}, std::pair{"chip-ru", false}}) {
        SCOPED_TRACE(code);
        QPushButton* chip = button(popup, code);
        ASSERT_NE(chip, nullptr);
        EXPECT_EQ(chip->isChecked(), current);
    }
    EXPECT_EQ(popup.findChild<QLabel*>("body")->text(), "我的订单在哪里？");
    EXPECT_EQ(popup.findChild<QLabel*>("head")->text(), "Где мой заказ?");
    // isHidden() is asked rather than isVisible(): this popup is never opened, and a child of an
    // unopened window is not visible even when it is meant to be shown.
    EXPECT_FALSE(button(popup, "copy")->isHidden());
    EXPECT_TRUE(button(popup, "settings")->isHidden());

    button(popup, "chip-en")->click();
    // The Russian chip is not ready, yet its click must still be reported, because that is how the
    // user asks for the language.
    button(popup, "chip-ru")->click();
    EXPECT_EQ(chosen, (std::vector<std::string>{"en", "ru"}));

    // A failing backend: nothing to copy, the settings offered, and fewer chips than before.
    TranslationPopupModel failed;
    failed.chips = {{"zh", "中", true, false}};
    failed.text = "连不上翻译服务，请确认它在运行";
    failed.error = true;
    failed.offerSettings = true;
    popup.showTranslation(failed);
    // No events are processed in between, so the two surplus chips must have left the popup by the
    // time showTranslation() returns. Deferring their removal with deleteLater() alone would still
    // count three.
    EXPECT_EQ(popup.findChildren<QPushButton*>(QRegularExpression("^chip-")).size(), 1);
    EXPECT_TRUE(button(popup, "copy")->isHidden());
    EXPECT_FALSE(button(popup, "settings")->isHidden());
    // This model sets no source, so the line above the translation has nothing to show and must
    // disappear.
    EXPECT_TRUE(popup.findChild<QLabel*>("head")->isHidden());
}

TEST(Popup, EscapeClosesItAndSaysSo) {
    PopupWindow popup;
    int closed = 0;
    popup.onClosed = [&] { ++closed; };
    popup.showTranslation(translationModel());
    popup.openAt(QPoint(100, 100));
    ASSERT_TRUE(popup.isVisible());
    pressKey(&popup, Qt::Key_Escape);
    EXPECT_FALSE(popup.isVisible());
    // Exactly one report is wanted: hiding the window and handling the key must not each send
    // their own.
    EXPECT_EQ(closed, 1);
}

TEST(Popup, OpensInsideTheWorkAreaWhereverThePointerIs) {
    // The available geometry leaves out space reserved by the desktop, such as a task bar, so it
    // can be smaller than the screen.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const std::pair<const char*, QPoint> kPointers[] = {
        {"top left", area.topLeft()},       {"top right", area.topRight()},
        {"bottom left", area.bottomLeft()}, {"bottom right", area.bottomRight()},
        {"middle", area.center()},
    };
    PopupWindow popup;
    TranslationPopupModel model = translationModel();
    model.text = "Мой заказ не пришёл уже две недели, и никто не отвечает на мои письма. "
                 "Пожалуйста, проверьте, где он сейчас.";
    // The long text makes the popup large enough that opening it at the right or bottom corners
    // has to move it back inside the area.
    popup.showTranslation(model);
    for (const auto& [name, pointer] : kPointers) {
        SCOPED_TRACE(name);
        popup.openAt(pointer);
        EXPECT_TRUE(area.contains(popup.frameGeometry()))
            << "popup at " << popup.frameGeometry().x() << "," << popup.frameGeometry().y()
            << " size " << popup.frameGeometry().width() << "x" << popup.frameGeometry().height();
        // Closed before the next pointer, so each position is tested on a popup that opens afresh
        // rather than one already on the screen.
        popup.close();
    }
}

// ---- the reply popup ----

ReplyPopupModel replyModel() {
    ReplyPopupModel model;
    model.source = "Где мой заказ?";
    model.meaning = "我的订单在哪里？";
    model.pending = false;
    // Each reply pairs the text for the customer with its Chinese meaning. Both must appear on the
    // button.
    model.replies = {{"Уже отправили.", "已经发货了。"},
                     {"Проверю и отвечу.", "我查一下再回复。"},
                     {"Извините за задержку.", "抱歉耽误了。"}};
    return model;
}

TEST(Popup, RepliesAnswerTheirDigitKeyAndTheirClickAndNoOtherDigit) {
    PopupWindow popup;
    std::vector<int> picked;
    popup.onReply = [&](int number) { picked.push_back(number); };
    popup.showReplies(replyModel());

    for (const char* name : {"reply-1", "reply-2", "reply-3"}) {
        EXPECT_NE(button(popup, name), nullptr) << name;
    }
    EXPECT_EQ(button(popup, "reply-4"), nullptr);
    EXPECT_TRUE(button(popup, "reply-1")->text().contains("Уже отправили."));
    EXPECT_TRUE(button(popup, "reply-1")->text().contains("已经发货了。"));
    EXPECT_TRUE(button(popup, "copy")->isHidden());

    // Replies are numbered from 1. With three of them, 2 picks the second, while 4 lies past the
    // end and 0 before the start, so neither may call back. With the click on the third, the list
    // is {2, 3}.
    pressKey(&popup, Qt::Key_2, "2");
    pressKey(&popup, Qt::Key_4, "4");
    pressKey(&popup, Qt::Key_0, "0");
    button(popup, "reply-3")->click();
    EXPECT_EQ(picked, (std::vector<int>{2, 3}));

    // A translation shown in the same window afterwards has no replies for the digits to pick.
    popup.showTranslation(translationModel());
    // Both the button and the key are checked: a popup that removed the buttons but remembered the
    // old replies would still answer the digit 1.
    EXPECT_EQ(button(popup, "reply-1"), nullptr);
    pressKey(&popup, Qt::Key_1, "1");
    EXPECT_EQ(picked, (std::vector<int>{2, 3}));
}

// Follows one recognised text through the popup: shown in the editor, corrected while the
// translation is pending, sent on by key and by buttons, then replaced by a text that cannot be
// edited.
TEST(Popup, ARecognisedTextIsMendedInPlaceAndTranslatedAgainOrRepliedTo) {
    PopupWindow popup;
    std::vector<std::string> retranslated, repliedTo;
    popup.onRetranslate = [&](const std::string& text) { retranslated.push_back(text); };
    popup.onReplyTo = [&](const std::string& text) { repliedTo.push_back(text); };
    TranslationPopupModel model = translationModel();
    model.source = "Где мой закаэ?";
    model.editable = true;
    model.offerReply = true;
    model.pending = true;
    popup.showTranslation(model);
    auto* editor = popup.findChild<QPlainTextEdit*>("source");
    ASSERT_NE(editor, nullptr);
    EXPECT_FALSE(editor->isHidden());
    EXPECT_TRUE(popup.findChild<QLabel*>("head")->isHidden());
    EXPECT_EQ(editor->toPlainText(), "Где мой закаэ?");

    // The user mends the misread letter while the translation still streams in: the events that
    // follow leave the edit alone.
    editor->setPlainText("Где мой заказ?");
    // The model still carries the misread source, so a popup that refilled its editor on each
    // update would undo the correction here.
    model.text = "我的订单在哪里？";
    model.pending = false;
    popup.showTranslation(model);
    EXPECT_EQ(editor->toPlainText(), "Где мой заказ?");

    // The key goes to the editor, which has the focus while the user types. A plain text editor
    // might otherwise take Return as input, so the popup has to catch Ctrl+Return there. It counts
    // as one retranslation and the button as another, hence two equal entries.
    QKeyEvent ctrlEnter(QEvent::KeyPress, Qt::Key_Return, Qt::ControlModifier);
    QApplication::sendEvent(editor, &ctrlEnter);
    button(popup, "retranslate")->click();
    button(popup, "replyTo")->click();
    EXPECT_EQ(retranslated, (std::vector<std::string>{"Где мой заказ?", "Где мой заказ?"}));
    EXPECT_EQ(repliedTo, (std::vector<std::string>{"Где мой заказ?"}));

    // A selected text has a plain head and nothing to edit; the seller's own Chinese no replies.
    model.editable = false;
    // The same popup goes back to a plain text, so the editor and its two buttons must be hidden
    // again and not just left out at the start.
    model.offerReply = false;
    popup.showTranslation(model);
    EXPECT_TRUE(editor->isHidden());
    EXPECT_TRUE(button(popup, "retranslate")->isHidden());
    EXPECT_TRUE(button(popup, "replyTo")->isHidden());
}

// ---- contrast, measured on the drawn popup ----

double linear(int channel) {
    // Undoes the sRGB curve, as the WCAG contrast formula requires. Dark channels use the straight
    // part: 10 / 255 is about 0.0392, which divided by 12.92 gives about 0.003. From 11 upwards
    // the power curve applies.
    const double c = channel / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// The weights add up to 1, so white has luminance 1 and black 0.
double luminance(QColor c) {
    return 0.2126 * linear(c.red()) + 0.7152 * linear(c.green()) + 0.0722 * linear(c.blue());
}

// The lighter colour always goes on top, so the order of the arguments does not matter. Black and
// white give 1.05 / 0.05 = 21, and two equal colours give 1.
double contrast(QColor a, QColor b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

/// `fg` drawn over the opaque `bg`, as the screen shows it.
QColor over(const panel::Color& fg, const panel::Color& bg) {
    // Mixes by the foreground's alpha and rounds: black at alpha 0.5 over white gives 0.5 * 255 =
    // 127.5, stored as 128. The background's own alpha is not looked at, so it must be opaque.
    auto mix = [&](double f, double b) {
        return int(std::lround((f * fg.a + b * (1 - fg.a)) * 255));
    };
    return QColor(mix(fg.r, bg.r), mix(fg.g, bg.g), mix(fg.b, bg.b));
}

struct Sample {
    /// The colour most of the widget's pixels have.
    QColor background;
    /// The pixel that stands out most from it: the fully covered inside of a glyph.
    QColor ink;
};

// Finds the background and the text colour of one widget from the pixels of the whole popup. The
// widget's position is used directly as a pixel position, which requires an image with one pixel
// per widget unit.
Sample sample(const QImage& image, const QWidget& top, const QWidget& widget) {
    const QRect rect(widget.mapTo(&top, QPoint(0, 0)), widget.size());
    std::map<QRgb, int> counts;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            // Forcing alpha to opaque makes pixels that differ only in alpha count as one colour.
            ++counts[image.pixel(x, y) | 0xff000000u];
        }
    }
    Sample s;
    s.background = QColor::fromRgb(
        std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
            return a.second < b.second;
        })->first);
    // Starting from the background gives a contrast of 1, so a widget without any drawn text
    // returns its background as ink. Smoothed glyph edges are blends of the two colours and lose
    // to a fully covered pixel.
    s.ink = s.background;
    for (const auto& [rgb, count] : counts) {
        if (contrast(QColor::fromRgb(rgb), s.background) > contrast(s.ink, s.background)) {
            s.ink = QColor::fromRgb(rgb);
        }
    }
    return s;
}

// Each channel may be off by up to 8, which leaves room for rounding and glyph smoothing: 200
// matches 208 but not 209.
bool near(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) <= 8 && std::abs(a.green() - b.green()) <= 8 &&
           std::abs(a.blue() - b.blue()) <= 8;
}

TEST(Popup, EveryTextItDrawsReadsAtLeastFourAndAHalfToOne) {
    // Letters with full-height stems, so that some pixels are inked whole.
    const std::string kLetters = "HIIl Где мой заказ";
    // The other two models are copies that differ in a single flag, so a different colour in the
    // body can only come from that flag.
    TranslationPopupModel done = translationModel();
    done.source = kLetters;
    done.text = kLetters;
    done.notice = kLetters;
    done.chips = {{"zh", "HIl", true, true}, {"en", "HIl", false, false}};
    TranslationPopupModel pending = done;
    pending.pending = true;
    TranslationPopupModel failed = done;
    failed.error = true;

    const panel::Color& window = palette::kOpaqueMaterial;

    // The models are held by pointer. They are locals declared before the table and outlive the
    // loop that reads it.
    struct Case {
        const char* name;
        const TranslationPopupModel* model;
        const char* widget;
        panel::Color background;
        panel::Color text;
    };

    // Gives the ground and the text colour expected for each widget. All but the current chip are
    // drawn on the window's own material.
    const Case kCases[] = {
        {"the translation", &done, "body", window, palette::kLabel},
        {"the selection above it", &done, "head", window, palette::kSecondaryLabel},
        {"a translation still coming", &pending, "body", window, palette::kSecondaryLabel},
        {"the notice", &done, "notice", window, palette::kTertiaryLabel},
        {"a chip still waiting", &done, "chip-en", window, palette::kTertiaryLabel},
        {"the current chip", &done, "chip-zh", palette::kAccent, palette::kWhite},
        {"an error", &failed, "body", window, palette::kRed},
    };
    PopupWindow popup;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        popup.showTranslation(*c.model);
        popup.openAt(QPoint(100, 100));
        // The popup is drawn into memory, so the check covers what the style sheets really produce
        // and not just the palette's numbers.
        const QImage image = popup.grab().toImage();
        const QWidget* widget = popup.findChild<QWidget*>(c.widget);
        ASSERT_NE(widget, nullptr);
        const Sample s = sample(image, popup, *widget);
        // Palette colours may be translucent, so they are first blended with what lies beneath:
        // the ground with the window, the text with its ground.
        const QColor wantBackground = over(c.background, window);
        const QColor wantInk = over(c.text, c.background);
        EXPECT_TRUE(near(s.background, wantBackground)) << s.background.name().toStdString();
        EXPECT_TRUE(near(s.ink, wantInk))
            << s.ink.name().toStdString() << " drawn, " << wantInk.name().toStdString() << " meant";
        // The drawn and the intended colours are both measured. The tolerance above could let a
        // drawn colour pass as near enough although its contrast has slipped below 4.5.
        EXPECT_GE(contrast(s.ink, s.background), 4.5);
        EXPECT_GE(contrast(wantInk, wantBackground), 4.5);
        popup.close();
    }
}

// ---- the settings dialog ----

const char kConfig[] = R"({
  "backend": "openai",
  "url": "http://127.0.0.1:11434/v1",
  "model": "qwen2.5:7b",
  "x_later": {"keep": [1, "два"]},
  "hotkeys": {"translate": "Ctrl+Alt+E"}
}
)";

// Gives the dialog a real file in a temporary directory and a configuration in force. Both start
// out from kConfig, but they are separate: saving writes the file, while use() changes only the
// configuration.
class Settings : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        std::string error;
        ASSERT_TRUE(writeFileAtomically(path_, kConfig, 0600, error)) << error;
        use(kConfig);
    }

    void use(const std::string& text) {
        const auto parsed = parseConfig(text);
        ASSERT_TRUE(parsed);
        // The null is the backend: these tests send nothing to a model. The holder takes a whole
        // new setup instead of having the current one edited.
        setup_.replace(std::make_shared<const ActiveSetup>(ActiveSetup{parsed->config, nullptr}));
    }

    QLineEdit* edit(const SettingsDialog& dialog, const QString& name) {
        auto* found = dialog.findChild<QLineEdit*>(name);
        // ASSERT_NE cannot be used in a function that returns a value, so a missing field is
        // reported here by name and the null is still returned.
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }

    void save(SettingsDialog& dialog) {
        // Goes through the button as a user would, so the dialog's checks run before anything is
        // written.
        dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save)->click();
    }

    // Must stay above path_, whose initialiser asks it for a file name: members are initialised in
    // the order of their declaration.
    QTemporaryDir dir_;
    std::string path_ = dir_.filePath("ostrel.json").toStdString();
    SetupHolder setup_{nullptr};
};

TEST_F(Settings, ReloadFillsTheFormFromTheConfigurationInForce) {
    SettingsDialog dialog(path_, setup_);
    EXPECT_EQ(edit(dialog, "url")->text(), "http://127.0.0.1:11434/v1");
    EXPECT_EQ(edit(dialog, "model")->text(), "qwen2.5:7b");
    // kConfig names no languages, so this is the default list.
    EXPECT_EQ(edit(dialog, "langs")->text(), "ru, en, zh");
    EXPECT_EQ(edit(dialog, "hotkey-translate")->text(), "Ctrl+Alt+E");

    // Only the configuration in force changes here; the file still holds kConfig. A dialog that
    // reloaded from the file would show the old address.
    use(R"({"backend": "libretranslate", "url": "https://lt.example", "langs": ["de", "zh"],
            "tone": "casual", "hotkeys": {"translate": "", "reply": "Ctrl+Alt+F3"}})");
    dialog.reload();
    EXPECT_EQ(dialog.findChild<QComboBox*>("backend")->currentData().toString(), "libretranslate");
    EXPECT_EQ(edit(dialog, "url")->text(), "https://lt.example");
    // The new configuration has no model, so the field must be emptied and not keep the earlier
    // name.
    EXPECT_EQ(edit(dialog, "model")->text(), "");
    EXPECT_EQ(edit(dialog, "langs")->text(), "de, zh");
    EXPECT_EQ(dialog.findChild<QComboBox*>("tone")->currentData().toString(), "casual");
    EXPECT_EQ(edit(dialog, "hotkey-translate")->text(), "");
    EXPECT_EQ(edit(dialog, "hotkey-reply")->text(), "Ctrl+Alt+F3");
}

TEST_F(Settings, SaveWritesTheEditsAndKeepsWhatTheFormDoesNotShow) {
    SettingsDialog dialog(path_, setup_);
    dialog.show();
    // The spaces around the name must not reach the file.
    edit(dialog, "model")->setText("  qwen2.5:14b ");
    // A full-width comma, as Chinese input methods type it, and a run of spaces both separate
    // codes, so this gives three languages and no empty entry.
    edit(dialog, "langs")->setText("en，zh  ru");
    edit(dialog, "hotkey-reply")->setText("Ctrl+Alt+F3");
    save(dialog);

    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    const Json saved = Json::parse(readFileText(path_).value_or("null"));
    EXPECT_EQ(saved["model"], "qwen2.5:14b");
    EXPECT_EQ(saved["langs"], Json::parse(R"(["en", "zh", "ru"])"));
    EXPECT_EQ(saved["hotkeys"]["reply"], "Ctrl+Alt+F3");
    // One hotkey was edited and the other must survive, so the nested object is merged and not
    // replaced. The unknown key "x_later" must come through in the same way.
    EXPECT_EQ(saved["hotkeys"]["translate"], "Ctrl+Alt+E");
    EXPECT_EQ(saved["x_later"], Json::parse(R"({"keep": [1, "два"]})"));
}

// Looks for a character in the basic block of CJK ideographs, U+4E00 to U+9FFF. Chinese
// punctuation alone does not count, and an empty text gives false.
bool hasChinese(const QString& text) {
    return std::any_of(text.begin(), text.end(),
                       [](QChar c) { return c.unicode() >= 0x4e00 && c.unicode() <= 0x9fff; });
}

TEST_F(Settings, AFieldTheCompanionWouldIgnoreKeepsTheDialogOpenAndTheFileAsItWas) {
    // One bad value for each kind of check: a hotkey without a modifier, an address that is not
    // HTTP, and a language list with nothing but Chinese.
    const std::pair<const char*, const char*> kWrong[] = {
        {"hotkey-translate", "E"},
        {"url", "ftp://127.0.0.1"},
        {"langs", "zh"},
    };
    for (const auto& [field, value] : kWrong) {
        SCOPED_TRACE(field);
        SettingsDialog dialog(path_, setup_);
        dialog.show();
        // This edit is valid in itself. It must still not reach the file, which shows that saving
        // is all or nothing.
        edit(dialog, "model")->setText("llama3");
        edit(dialog, field)->setText(value);
        save(dialog);

        EXPECT_TRUE(dialog.isVisible());
        EXPECT_NE(dialog.result(), QDialog::Accepted);
        auto* problem = dialog.findChild<QLabel*>("problem");
        ASSERT_NE(problem, nullptr);
        EXPECT_TRUE(hasChinese(problem->text())) << problem->text().toStdString();
        // Qt applies a style sheet to a widget's palette when the widget is polished. Without this
        // the palette could still hold the default colour.
        problem->ensurePolished();
        EXPECT_EQ(problem->palette().color(QPalette::WindowText),
                  over(palette::kRed, palette::kOpaqueMaterial));
        // Compares the whole text, so even a rewrite with the same settings in another layout
        // would fail.
        EXPECT_EQ(readFileText(path_), kConfig);
    }
}

// ---- the translator window ----

/// A model server that answers at once with fixed texts, or fails for chosen languages, or keeps
/// chosen drafts waiting until their client leaves.
class CannedBackend : public Backend {
public:
    std::map<std::string, std::string> texts;  // by target language
    std::map<std::string, std::string> errors; // by target language
    /// Draft → what it sends before it waits; nothing when empty.
    std::map<std::string, std::string> stalls;
    // Raised on request threads and read by the test's thread, hence atomic.
    std::atomic<int> stalled{0};

    // A stalled draft is looked up first, then an error for the target language, and only then the
    // text. Stalling goes by the draft, the other two by the language, so one draft can succeed in
    // one column and fail in another.
    TranslationOutcome translate(const TranslationJob& job,
                                 const std::function<void(const std::string&)>& onPartial,
                                 Watch& watch) override {
        TranslationOutcome outcome;
        if (const auto it = stalls.find(job.draft); it != stalls.end()) {
            if (!it->second.empty()) {
                onPartial(it->second);
            }
            // Counted after the partial text has been handed over, so a test that sees the count
            // rise knows that text is already on its way.
            ++stalled;
            // Waits until the watch says to stop, then ends as aborted. A request that was never
            // cancelled would keep its thread here.
            while (watch.keepGoing()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            outcome.result.failure = UpstreamFailure::Aborted;
            return outcome;
        }
        if (const auto it = errors.find(job.target.code); it != errors.end()) {
            outcome.result.failure = UpstreamFailure::ServerError;
            outcome.error = it->second;
            return outcome;
        }
        // at() throws for a language without a text, so a test has to provide one for each target
        // it lets through.
        outcome.text = texts.at(job.target.code);
        onPartial(outcome.text);
        return outcome;
    }

    // The translator tests ask only for translations, so a fixed error object is enough.
    Json reply(const ReplyJob&, Watch&) override { return {{"error", "none"}}; }
};

// Runs the window against a real CompanionService with only the model server replaced, so a test
// covers the whole path from the typed text to the service and back into the columns.
class Translator : public ::testing::Test {
protected:
    void SetUp() override {
        backend_.texts = {
            {"zh", "我的订单在哪里？"}, {"en", "Where is my order?"}, {"ru", "Привет"}};
        // The deleter does nothing because the backend is a member of the fixture. An owning
        // pointer would delete it a second time.
        setup_.replace(std::make_shared<const ActiveSetup>(
            ActiveSetup{CompanionConfig(), std::shared_ptr<Backend>(&backend_, [](Backend*) {})}));
    }

    // Tells a column that does not exist, "(none)", from one that exists but is still empty.
    QString column(const TranslatorWindow& window, const char* code) {
        auto* text = window.findChild<QPlainTextEdit*>(QString("out-") + code);
        return text == nullptr ? QString("(none)") : text->toPlainText();
    }

    CannedBackend backend_;
    SetupHolder setup_{nullptr};
    UserVocabulary vocabulary_{"", ""};
    TranslationMemory memory_{100};
    UpstreamSlots slots_{1};
    std::ostringstream logText_;
    CompanionLog log_{logText_, false};
    std::atomic<bool> stopping_{false};
    // Declared last, so it is built after the objects it is given and destroyed before them.
    CompanionService service_{{setup_, vocabulary_, memory_, slots_, log_, stopping_, nullptr},
                              "token"};
};

TEST_F(Translator, AForeignTextGoesIntoChineseAndTheOtherForeignLanguage) {
    TranslatorWindow window(service_, setup_);
    window.translate("Где мой заказ?");
    // Only the English column is waited for. The Chinese one is read right after, so it must be
    // filled by then.
    ASSERT_TRUE(spinUntil([&] { return column(window, "en") == "Where is my order?"; }))
        << column(window, "en").toStdString();
    EXPECT_EQ(column(window, "zh"), "我的订单在哪里？");
    // The text is Russian itself, so Russian gets no column.
    EXPECT_EQ(column(window, "ru"), "(none)");
    auto* history = window.findChild<QListWidget*>();
    ASSERT_EQ(history->count(), 1);
    EXPECT_TRUE(history->item(0)->text().contains("Где мой заказ?"));
    EXPECT_TRUE(history->item(0)->text().contains("我的订单在哪里？"));
}

TEST_F(Translator, ChineseTypedByTheInputMethodGoesIntoEachForeignLanguage) {
    TranslatorWindow window(service_, setup_);
    QInputMethodEvent typed;
    // A commit string arrives as an input method sends it, without key presses. Nothing calls
    // translate() here, so the window has to notice the change by itself.
    typed.setCommitString("你好");
    QApplication::sendEvent(window.findChild<QPlainTextEdit*>("input"), &typed);
    ASSERT_TRUE(spinUntil([&] { return column(window, "en") == "Where is my order?"; }))
        << column(window, "en").toStdString();
    EXPECT_EQ(column(window, "ru"), "Привет");
    EXPECT_EQ(column(window, "zh"), "(none)");
}

TEST_F(Translator, TheBackendsErrorShowsInTheFirstColumnAndIsNotRemembered) {
    backend_.errors["zh"] = "连不上翻译服务，请确认它在运行";
    TranslatorWindow window(service_, setup_);
    window.translate("Где мой заказ?");
    ASSERT_TRUE(spinUntil([&] { return column(window, "zh") == "连不上翻译服务，请确认它在运行"; }))
        << column(window, "zh").toStdString();
    // The backend has an English text ready, yet the failure leaves this column empty, and the
    // history gets no entry for it.
    EXPECT_EQ(column(window, "en"), "");
    EXPECT_EQ(window.findChild<QListWidget*>()->count(), 0);
}

TEST_F(Translator, AnEarlierTranslationsLateEventsNeverReachTheNewColumns) {
    // The first draft sends a partial text and then waits; the second waits without sending. Any
    // text in the new columns can therefore only come from the first.
    backend_.stalls = {{"Где мой заказ?", "Где…"}, {"Где мой товар?", ""}};
    TranslatorWindow window(service_, setup_);
    window.translate("Где мой заказ?");
    // The first text's partial event is queued for the window, not yet delivered, when the user
    // asks for another; the other's model stays silent.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Sleeps without running the event loop on purpose. spinUntil() would deliver the partial text
    // before the second request and leave nothing late to test.
    while (backend_.stalled == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(backend_.stalled, 1);
    window.translate("Где мой товар?");
    ASSERT_TRUE(spinUntil([&] { return backend_.stalled == 2; }));
    // The predicate never holds, so this simply runs the event loop for 200 ms and its result is
    // ignored. A late event gets that time to arrive, without which the check below could pass too
    // early.
    spinUntil([] { return false; }, std::chrono::milliseconds(200));
    // An empty string and not "(none)": the column must exist and still be blank.
    EXPECT_EQ(column(window, "zh"), "");
}

} // namespace
} // namespace tavrin::companion::desktop

// The tests need a main of their own because a QApplication has to exist before the first widget
// is made.
int main(int argc, char** argv) {
    // No display: the widgets draw into memory, as on a build machine.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Qt picks its platform while this object is built, so the variable must be set before it. It
    // also replaces a value already in the environment.
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
