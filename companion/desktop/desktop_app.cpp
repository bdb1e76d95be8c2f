#include "companion/desktop/desktop_app.h"

#include <malloc.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QDBusConnection>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/file_text.h"
#include "common/utf8.h"
#include "companion/desktop/area_overlay.h"
#include "companion/desktop/desktop_style.h"
#include "companion/desktop/popup_window.h"
#include "companion/desktop/portal_screenshot.h"
#include "companion/desktop/settings_dialog.h"
#include "companion/desktop/translator_window.h"
#include "companion/hotkey_spec.h"
#include "companion/kovit_lines.h"
#include "companion/screen_text.h"
#include "companion/source_language.h"

namespace tavrin::companion::desktop {

namespace {

// Also the limit for nomet's conversion, for raising a window and for pressing the paste keys.
constexpr auto kFrontTimeout = std::chrono::milliseconds(1500);
/// Reading a selection may take kovit's accessibility retries: about 1.6 s at worst.
constexpr auto kSelectedTimeout = std::chrono::milliseconds(3000);
/// How long the pasted text stays on the clipboard before the earlier content comes back: the
/// target application asks for it after the paste key, and slow ones take a while.
constexpr int kRestoreClipboardMs = 600;
/// Recognition of a whole screen takes a few seconds on a small machine; far longer means a stuck
/// recogniser.
constexpr auto kOcrTimeout = std::chrono::seconds(20);
constexpr auto kSettleAfterHotkey = std::chrono::milliseconds(150);
/// How long the selection bubble waits for a click.
constexpr int kBubbleMs = 4000;
/// How long a paste waits for the user to let go of the hotkey's modifiers.
constexpr int kWaitModsMs = 1500;

// Drawn at run time, so no icon file has to be installed. A QPixmap needs the application object
// to exist first.
QIcon trayIcon() {
    QPixmap pixmap(64, 64);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(0, 102, 204));
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(4, 4, 56, 56, 12, 12);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setPixelSize(38);
    font.setBold(true);
    painter.setFont(font);
    painter.drawText(pixmap.rect(), Qt::AlignCenter, "译");
    return QIcon(pixmap);
}

/// A copy of what the clipboard holds, to give back after a paste.
QMimeData* copyOf(const QMimeData* data) {
    // The bytes of every format are fetched now, because the clipboard's own object does not
    // outlive the next change of its content. The caller owns the copy; null data gives an empty
    // one.
    auto* copy = new QMimeData;
    if (data != nullptr) {
        for (const QString& format : data->formats()) {
            copy->setData(format, data->data(format));
        }
    }
    return copy;
}

/// The names the input method may know an application by: fcitx5 reports the program name,
/// which for a script is the script's, for a binary its file name.
std::vector<std::string> programNamesOf(int pid) {
    std::vector<std::string> names;
    if (pid <= 0) {
        return names;
    }
    const std::string proc = "/proc/" + std::to_string(pid);
    // /proc's files tell no size: read them as streams.
    auto read = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    if (const std::string cmdline = read(proc + "/cmdline"); !cmdline.empty()) {
        std::size_t start = 0;
        for (int i = 0; i < 2 && start < cmdline.size(); ++i) {
            const std::size_t end = cmdline.find('\0', start);
            const std::string arg = cmdline.substr(start, end - start);
            names.push_back(std::filesystem::path(arg).filename().string());
            start = end == std::string::npos ? cmdline.size() : end + 1;
        }
    }
    if (const std::string comm = read(proc + "/comm"); !comm.empty()) {
        names.push_back(std::string(trimWhitespace(comm)));
    }
    // The script named after its interpreter is the more specific one.
    if (names.size() >= 2 && names[1].find('.') != std::string::npos) {
        std::swap(names[0], names[1]);
    }
    return names;
}

} // namespace

// With one thread the jobs run in the order they were queued, so two actions cannot mix their
// questions to kovit, for instance one pasting while another reads the selection.
DesktopApp::DesktopApp(DesktopParts parts)
    : parts_(std::move(parts)), nomet_(findHelperProgram("nomet")) {
    worker_.setMaxThreadCount(1);
}

// Jobs on the worker use `this`, kovit_ and nomet_, so they must be over before any member goes.
// kovit is stopped before the wait, or a job could hold it up until its timeout. The windows have
// no parent and are deleted by hand. Calls still queued by onGui are discarded by Qt together with
// this object.
DesktopApp::~DesktopApp() {
    request_.reset();
    if (kovit_) {
        kovit_->stop(); // wakes a worker waiting for kovit's reply
    }
    worker_.waitForDone();
    overlay_.reset();
    delete bubble_;
    delete popup_;
    delete translator_;
    delete settings_;
}

void DesktopApp::start() {
    menu_ = new QMenu;
    for (const DesktopActionName& name : desktopActions()) {
        const DesktopAction action = name.action;
        menu_->addAction(QString::fromUtf8(name.label.data(), qsizetype(name.label.size())), this,
                         [this, action] { runAction(action); });
        if (action == DesktopAction::ReplaceSelection) {
            menu_->addSeparator();
        }
    }
    menu_->addSeparator();
    menu_->addAction("退出", qApp, &QApplication::quit);
    tray_ = new QSystemTrayIcon(trayIcon(), this);
    tray_->setToolTip("Ostrel");
    tray_->setContextMenu(menu_);
    // Trigger is a plain click on the icon; the context menu is opened by the tray icon itself.
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        if (r == QSystemTrayIcon::Trigger) {
            showTranslator();
        }
    });
    tray_->show();
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        parts_.log.line("desktop: no system tray here; the actions stay on hotkeys, D-Bus and "
                        "the command line");
    }
    startKovit();
}

void DesktopApp::reconfigure() {
    startKovit();
}

// Builds kovit's arguments from the present configuration and starts it anew only if they changed.
// It runs at start and after each configuration change, so a change that touches no hotkey and not
// the selection watch leaves the running kovit, and its key grabs, alone.
void DesktopApp::startKovit() {
    const auto setup = parts_.setup.current();
    std::vector<std::string> arguments;
    std::vector<std::string> names;
    for (const DesktopActionName& action : desktopActions()) {
        const auto it = setup->config.hotkeys.find(std::string(action.hotkey));
        // A hotkey that is missing or empty in the configuration means that the action has none.
        if (it == setup->config.hotkeys.end() || it->second.empty()) {
            continue;
        }
        const HotkeySpec spec = hotkeySpecFor(action.hotkey, it->second);
        if (spec.argument.empty()) {
            continue; // the configuration's reader already warned about it
        }
        arguments.push_back(spec.argument);
        names.emplace_back(action.hotkey);
    }
    if (setup->config.watchSelection) {
        arguments.push_back("--watch-select");
    }
    std::string joined;
    for (const std::string& a : arguments) {
        joined += a + " ";
    }
    // The joined arguments serve as a fingerprint of what the running kovit was started with.
    // Without a kovit_ there is nothing to keep, so the first call always goes on.
    if (kovit_ && joined == kovitArguments_) {
        return;
    }
    if (parts_.kovitProgram.empty()) {
        if (!kovitArguments_.empty() || !kovit_) {
            notify("没有 X 显示：全局快捷键和取词不可用。可在桌面的快捷键设置里绑定 "
                   "“ostrel --translate-selection” 等命令。");
        }
        kovitArguments_ = joined;
        return;
    }
    // Jobs on the worker use kovit_ directly. Stopping wakes one that waits for a reply, and the
    // wait makes sure none is left before the assignment below destroys the old client.
    if (kovit_) {
        kovit_->stop();
        worker_.waitForDone();
    }
    kovitArguments_ = joined;
    // A new set of keys may fail for new reasons, so each failure may be told once more.
    reportedFailures_.clear();
    // Both callbacks only post to the GUI thread, so onKovitEvent can use widgets and members
    // without locks, whatever thread the client calls them on.
    kovit_ = std::make_unique<KovitClient>(
        parts_.kovitProgram, arguments, names,
        [this](const KovitEvent& event) { onGui([this, event] { onKovitEvent(event); }); },
        [this](const std::string& notice) {
            onGui([this, notice] { parts_.log.line("desktop: " + notice); });
        });
    kovit_->start();
}

void DesktopApp::onKovitEvent(const KovitEvent& event) {
    switch (event.kind) {
    case KovitEvent::Kind::Hotkey:
        // A name that is not in the action table is ignored.
        if (const DesktopActionName* action = actionByHotkey(event.name)) {
            runAction(action->action);
        }
        break;
    case KovitEvent::Kind::Failed:
        // A restarted kovit fails the same way: say it once.
        if (reportedFailures_.insert(event.name).second) {
            const auto setup = parts_.setup.current();
            const auto it = setup->config.hotkeys.find(event.name);
            const DesktopActionName* action = actionByHotkey(event.name);
            notify("快捷键 " + (it != setup->config.hotkeys.end() ? it->second : event.name) +
                   "（" + (action != nullptr ? std::string(action->label) : event.name) +
                   "）注册失败，可能已被别的程序占用；可在设置里换一个。");
        }
        break;
    case KovitEvent::Kind::Selection:
        if (parts_.log.verbose()) {
            // Even the verbose log gets only the size and the position, not the selected text.
            parts_.log.line("desktop: " + std::to_string(event.text.size()) +
                            " bytes selected at " + std::to_string(event.x) + "," +
                            std::to_string(event.y));
        }
        offerBubble(event);
        break;
    case KovitEvent::Kind::Registered:
        parts_.log.line("desktop: hotkey \"" + event.name + "\" registered");
        break;
    default:
        break;
    }
}

// Call it on the GUI thread, since the actions touch widgets and the clipboard. True means that
// the action was taken up: most of the work goes on after the return, and problems are shown to
// the user by the action itself. False is left for a value outside the enumeration.
bool DesktopApp::runAction(DesktopAction action) {
    switch (action) {
    case DesktopAction::TranslateSelection:
        translateSelection();
        return true;
    case DesktopAction::ReplyToSelection:
        replyToSelection();
        return true;
    case DesktopAction::ReplaceSelection:
        replaceSelection();
        return true;
    case DesktopAction::Show:
        showTranslator();
        return true;
    case DesktopAction::TranslateScreenArea:
        pickScreenArea(true);
        return true;
    case DesktopAction::RecognizeScreenArea:
        pickScreenArea(false);
        return true;
    case DesktopAction::TranslateClipboardImage:
        translateClipboardImage();
        return true;
    case DesktopAction::Settings:
        showSettings();
        return true;
    }
    return false;
}

// Work given here may block but must not touch widgets, the clipboard or the popup's state; it
// hands those steps to onGui.
void DesktopApp::onWorker(std::function<void()> work) {
    worker_.start(std::move(work));
}

// The call is queued even when made from the GUI thread, so `work` does not run before the current
// handler has returned. Several calls from one thread keep their order.
void DesktopApp::onGui(std::function<void()> work) {
    QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

// Finds the selected text and the process in front, then calls `then` on the GUI thread. The
// primary selection is read here, before the job starts, because the clipboard belongs to the GUI
// thread. `then` is called even if nothing was found, so the caller must handle an empty text.
void DesktopApp::readSelection(std::function<void(const Selection&)> then) {
    const bool viaKovit = kovit_ && kovit_->running();
    // Without kovit (Wayland, or while it restarts) the primary selection is the same text.
    const std::string primary =
        viaKovit ? std::string{}
                 : QGuiApplication::clipboard()->text(QClipboard::Selection).toStdString();
    onWorker([this, viaKovit, primary, then = std::move(then)] {
        Selection selection;
        std::string raw = primary;
        if (viaKovit) {
            // Each question may time out. Without a front window the pid keeps its default, and
            // without a selection `raw` stays empty, as `primary` was not read on this path.
            if (const auto front =
                    kovit_->ask(std::string(kKovitFront), KovitEvent::Kind::Front, kFrontTimeout)) {
                selection.pid = front->pid;
            }
            if (const auto selected = kovit_->ask(std::string(kKovitSelected),
                                                  KovitEvent::Kind::Selected, kSelectedTimeout)) {
                raw = selected->text;
            }
        }
        selection.chosen = selectedText(raw);
        // Only text in Chinese script is sent to nomet. If it gives no answer in time, the text
        // goes on as it was.
        if (languageByScript(selection.chosen.text) == "zh") {
            // Customers from Taiwan and Hong Kong write Traditional characters; the seller reads
            // and the model answers in Simplified.
            selection.chosen.text =
                nomet_.filter(selection.chosen.text, kFrontTimeout).value_or(selection.chosen.text);
        }
        onGui([then, selection] { then(selection); });
    });
}

// The popup is created on first use and its callbacks are connected once. They look at
// translation_, reply_ and the remembered pid and position at the moment of the click, so they fit
// whatever the popup shows by then.
PopupWindow& DesktopApp::popup() {
    if (popup_ == nullptr) {
        popup_ = new PopupWindow;
        popup_->onChip = [this](const std::string& code) {
            if (translation_ && translation_->choose(code)) {
                popup_->showTranslation(translation_->model());
            }
        };
        popup_->onReply = [this](int number) {
            const auto text = reply_ ? reply_->choice(number) : std::nullopt;
            if (text) {
                // The popup goes first, so that it is not in the way when the target window is
                // raised to receive the paste.
                popup_->close();
                pasteInto(replyPid_, *text);
            }
        };
        popup_->onSettings = [this] { showSettings(); };
        popup_->onRetranslate = [this](const std::string& edited) {
            translate(selectedText(edited), translatedPid_, translatedAt_, true);
        };
        popup_->onReplyTo = [this](const std::string& edited) {
            // With no edited text the last translated one is used as stored, along with its mark
            // for having been cut.
            replyTo(edited.empty() ? translated_ : selectedText(edited), translatedPid_,
                    translatedAt_);
        };
        popup_->onPainted = [this](const std::string& text) {
            if (parts_.log.verbose()) {
                parts_.log.line("desktop: popup shows \"" + logSafe(text) + "\"");
            }
        };
    }
    return *popup_;
}

// The input method's preferences are read afresh on each call, so a language changed there counts
// from the next action on. A missing file, or no path, counts as empty preferences, and
// imeTargetFor then has only the program names. Files are read up to a limit of 4 MiB.
std::string DesktopApp::writingLanguageFor(int pid) const {
    const auto defaults = parts_.imePreferencesPath.empty()
                              ? std::nullopt
                              : tavrin::readFileText(parts_.imePreferencesPath, {4 * 1024 * 1024});
    const std::string code = imeTargetFor(defaults.value_or(""), programNamesOf(pid));
    return writingLanguage(parts_.setup.current()->config, code).code;
}

void DesktopApp::translateSelection() {
    // Taken before the worker starts: kovit may need 1.5 + 3 seconds and nomet another 1.5, and
    // the popup should open where the pointer was when the user asked.
    const QPoint pointer = QCursor::pos();
    readSelection([this, pointer](const Selection& selection) {
        translate(selection.chosen, selection.pid, pointer);
    });
}

// Shows the popup at once and lets the request's events fill it in. The text, pid and position are
// stored for the popup's retranslate and reply buttons. The old request is dropped and generation_
// raised before the new state is made, or a late event of the old request would be put into the
// new translation.
void DesktopApp::translate(const SelectedText& chosen, int pid, QPoint pointer, bool editable) {
    if (chosen.text.empty()) {
        notice("没有选中文字", pointer);
        return;
    }
    translated_ = chosen;
    translatedPid_ = pid;
    translatedAt_ = pointer;
    request_.reset();
    ++generation_;
    const auto setup = parts_.setup.current();
    const TranslationPlan plan =
        planTranslation(chosen.text, setup->config, setup->config.tone, writingLanguageFor(pid));
    // The popup shows either a translation or replies. Dropping the other state keeps its
    // callbacks from acting on something no longer shown.
    reply_.reset();
    translation_ = std::make_unique<TranslationPopupState>(chosen.text, plan, chosen.cut, editable);
    popup().showTranslation(translation_->model());
    popup().openAt(pointer);
    // The job is copied into the closure, because the plan is gone by the time the request works
    // on it.
    startRequest([this, job = plan.job](EventSink& sink) { parts_.service.translate(job, sink); },
                 [this](const nlohmann::json& event) {
                     if (translation_) {
                         translation_->onEvent(event);
                         popup().showTranslation(translation_->model());
                     }
                 },
                 [this] {
                     if (translation_) {
                         translation_->onFinished();
                         popup().showTranslation(translation_->model());
                     }
                 });
}

// The caller must drop request_ and raise generation_ first; this function only notes the present
// number. If a request began at 7 and a new action has made it 8, whatever the first still sends
// carries 7 and is ignored. The comparison is made on the GUI thread, where generation_ is
// changed, so it needs no lock.
void DesktopApp::startRequest(std::function<void(EventSink&)> work,
                              std::function<void(const nlohmann::json&)> onEvent,
                              std::function<void()> onFinished) {
    // Whatever comes from a request that a newer one replaced is dropped on arrival.
    const unsigned generation = generation_;
    request_ = std::make_unique<BackgroundRequest>(
        std::move(work),
        [this, generation, onEvent = std::move(onEvent)](const nlohmann::json& event) {
            onGui([this, generation, onEvent, event] {
                if (generation == generation_) {
                    onEvent(event);
                }
            });
        },
        [this, generation, onFinished = std::move(onFinished)] {
            onGui([this, generation, onFinished] {
                // `onFinished` may be null, as in replaceSelection, which has nothing to show at
                // the end.
                if (generation == generation_ && onFinished) {
                    onFinished();
                }
            });
        });
}

// Keeps one bubble for all selections: a newer selection replaces the text, moves the button and
// restarts its time. Nothing is translated until the user clicks.
void DesktopApp::offerBubble(const KovitEvent& selection) {
    if (bubble_ == nullptr) {
        bubble_ = new QPushButton("译");
        bubble_->setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        // The bubble must not take the keyboard focus, as the user may still be typing in the
        // window where the text was selected.
        bubble_->setAttribute(Qt::WA_ShowWithoutActivating);
        bubble_->setToolTip("翻译选中的文字");
        bubble_->setStyleSheet(style::currentChip());
        bubbleTimer_ = new QTimer(this);
        bubbleTimer_->setSingleShot(true);
        connect(bubbleTimer_, &QTimer::timeout, bubble_, &QWidget::hide);
        connect(bubble_, &QPushButton::clicked, this, [this] {
            bubble_->hide();
            Selection picked;
            picked.chosen = selectedText(bubbleText_);
            const QPoint at = bubble_->pos();
            // The same road as the hotkey: Traditional characters through nomet, off this thread.
            onWorker([this, picked, at]() mutable {
                if (languageByScript(picked.chosen.text) == "zh") {
                    picked.chosen.text = nomet_.filter(picked.chosen.text, kFrontTimeout)
                                             .value_or(picked.chosen.text);
                }
                // The pid is passed as 0, so the writing language is chosen without program names,
                // and a reply picked later is pasted without raising a window first.
                onGui([this, picked, at] { translate(picked.chosen, 0, at); });
            });
        });
    }
    bubbleText_ = selection.text;
    // kovit reports the point where the button came up in the X server's pixels, from the
    // primary screen's top left; Qt places windows in its scaled units.
    const QScreen* primary = QGuiApplication::primaryScreen();
    const double scale = primary->devicePixelRatio();
    bubble_->adjustSize();
    // With a scale of 2 and the primary screen at 0,0, a release at pixel 3000,1200 puts the
    // bubble at 1508,612: half of each, plus a small gap that keeps it from under the pointer.
    bubble_->move(primary->geometry().x() + int(double(selection.x) / scale) + 8,
                  primary->geometry().y() + int(double(selection.y) / scale) + 12);
    bubble_->show();
    // Starting a timer that is already running restarts it, so the four seconds count from the
    // latest selection.
    bubbleTimer_->start(kBubbleMs);
}

void DesktopApp::replyToSelection() {
    const QPoint pointer = QCursor::pos();
    readSelection([this, pointer](const Selection& selection) {
        replyTo(selection.chosen, selection.pid, pointer);
    });
}

// The counterpart of translate for suggested answers, with the same order: old request out,
// generation raised, new state shown, then the request. The pid is kept in replyPid_, since the
// user picks an answer later and it has to go into the window the message came from.
void DesktopApp::replyTo(const SelectedText& message, int pid, QPoint pointer) {
    if (message.text.empty()) {
        notice("没有选中文字", pointer);
        return;
    }
    request_.reset();
    ++generation_;
    const auto setup = parts_.setup.current();
    replyPid_ = pid;
    translation_.reset();
    reply_ = std::make_unique<ReplyPopupState>(message.text, message.cut);
    popup().showReplies(reply_->model());
    popup().openAt(pointer);
    // Everything the request needs is gathered here on the GUI thread, so its work reads no state
    // of this class except the service.
    const nlohmann::json body = {{"message", message.text},
                                 {"target", writingLanguageFor(pid)},
                                 {"tone", setup->config.tone}};
    startRequest([this, body](EventSink& sink) { parts_.service.reply(body, sink); },
                 [this](const nlohmann::json& answer) {
                     if (reply_) {
                         reply_->onAnswer(answer);
                         popup().showReplies(reply_->model());
                     }
                 },
                 [this] {
                     if (reply_) {
                         reply_->onFinished();
                         popup().showReplies(reply_->model());
                     }
                 });
}

// Translates selected Chinese and pastes the result in place of the selection, with no popup
// unless something goes wrong. The pid from the reading is carried along so that the paste returns
// to the same program even if the user has switched windows meanwhile.
void DesktopApp::replaceSelection() {
    const QPoint pointer = QCursor::pos();
    readSelection([this, pointer](const Selection& selection) {
        const SelectedText& chosen = selection.chosen;
        if (chosen.text.empty() || languageByScript(chosen.text) != "zh") {
            notice(chosen.text.empty() ? "没有选中文字" : "选中的不是中文", pointer);
            return;
        }
        request_.reset();
        ++generation_;
        const auto setup = parts_.setup.current();
        TranslationJob job;
        job.draft = chosen.text;
        job.source = "zh";
        job.tone = setup->config.tone;
        job.target = writingLanguage(setup->config, writingLanguageFor(selection.pid));
        const int pid = selection.pid;
        startRequest([this, job](EventSink& sink) { parts_.service.translate(job, sink); },
                     [this, pid, pointer, code = job.target.code](const nlohmann::json& e) {
                         // Partial results are passed over: only an event with "done" set that
                         // also holds the target's code is pasted. For the code "en", {"done":
                         // true, "en": "Hello"} pastes Hello. An error is shown as a notice at the
                         // place where the action began.
                         if (e.contains("error")) {
                             notice(e.value("error", std::string{}), pointer);
                         } else if (e.value("done", false) && e.contains(code)) {
                             ++generation_; // the other languages that follow are not needed
                             pasteInto(pid, e.value(code, std::string{}));
                         }
                     },
                     nullptr);
    });
}

// Every notice ends the current request, so it must not be used for a mere remark while an answer
// is still wanted.
void DesktopApp::notice(const std::string& text, QPoint pointer) {
    // Whatever the popup was waiting for is not wanted any more.
    request_.reset();
    ++generation_;
    popup().showNotice(text);
    popup().openAt(pointer);
}

// Opens the overlay and returns; the picked image comes later through the callback. `translateIt`
// is carried through to recognize, where it decides between translating the text and copying it.
void DesktopApp::pickScreenArea(bool translateIt) {
    if (QGuiApplication::platformName() != "xcb") {
        pickScreenAreaThroughPortal(translateIt); // only X lets a program read the screen
        return;
    }
    if (overlay_) {
        return; // one at a time: the second press would grab the overlay itself
    }
    overlay_ = std::make_unique<AreaOverlay>(
        [this, translateIt](const QImage& area, QPoint corner) {
            // The overlay is inside its own handler: it goes once that has returned.
            onGui([this] {
                overlay_.reset();
                // The frozen screens were large blocks in the middle of the heap: give the pages
                // back, or an idle Ostrel keeps the memory of its largest screenshot.
                ::malloc_trim(0);
            });
            // A null image means that the user cancelled, and then nothing more happens. Otherwise
            // the image is handed on by value, so the overlay may go while recognition is still
            // running.
            if (!area.isNull()) {
                recognize(area, corner, translateIt);
            }
        },
        [this] {
            if (parts_.log.verbose()) {
                parts_.log.line("desktop: area overlay shown");
            }
        });
}

void DesktopApp::pickScreenAreaThroughPortal(bool translateIt) {
    // The portal's answer holds a picture but no position, so the popup later opens where the
    // pointer was at the start.
    const QPoint pointer = QCursor::pos();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!PortalScreenshot::available(bus)) {
        notice("这里不能截屏：没有 X 显示，也没有桌面门户（xdg-desktop-portal）", pointer);
        return;
    }
    if (portal_ == nullptr) {
        portal_ = new PortalScreenshot(bus, PortalScreenshot::kAnswerTimeout, this);
    }
    if (portal_->isBusy()) {
        return; // the desktop's picker is already open
    }
    portal_->take([this, translateIt, pointer](const PortalResult& result) {
        switch (result.status) {
        case PortalResult::Status::Picture:
            recognize(result.image, pointer, translateIt);
            break;
        // The user chose to cancel, so no notice is shown; failures and timeouts are both logged
        // and told.
        case PortalResult::Status::Cancelled:
            break;
        case PortalResult::Status::Failed:
        case PortalResult::Status::TimedOut:
            parts_.log.line("desktop: the portal's screenshot failed: " +
                            result.problem.toStdString());
            notice("截屏没有成功", pointer);
            break;
        }
    });
}

void DesktopApp::translateClipboardImage() {
    const QImage image = QGuiApplication::clipboard()->image();
    const QPoint pointer = QCursor::pos();
    if (image.isNull()) {
        notice("剪贴板里没有图片", pointer);
        return;
    }
    recognize(image, pointer, true);
}

// Reads the text in a picture with kovit on the worker, then translates it or puts it on the
// clipboard. The image is captured by value and so lives as long as the job; the reader's
// functions may refer to it because they are used only inside that job.
void DesktopApp::recognize(const QImage& area, QPoint corner, bool translateIt) {
    if (!kovit_ || !kovit_->running()) {
        notice("没有 kovit，无法识别屏幕上的文字", corner);
        return;
    }
    const auto started = std::chrono::steady_clock::now();
    onWorker([this, area, corner, translateIt, started] {
        PictureReader reader;
        reader.save = [&area](const std::string& path) {
            return area.save(QString::fromStdString(path), "PNG");
        };
        reader.recognize = [this](const std::string& path) -> std::optional<std::string> {
            // No command for the path, or no answer within the time limit, both give an empty
            // optional, which tells recognizePicture that recognition failed.
            const auto command = kovitOcr(path);
            const auto answer =
                command ? kovit_->ask(*command, KovitEvent::Kind::Ocr, kOcrTimeout) : std::nullopt;
            return answer ? std::optional(answer->text) : std::nullopt;
        };
        reader.toSimplified = [this](const std::string& chinese) {
            return nomet_.filter(chinese, kFrontTimeout).value_or(chinese);
        };
        const PictureText read =
            recognizePicture(reader, std::filesystem::temp_directory_path().string());
        // The clock started before the job was queued, so the time includes any wait for earlier
        // jobs on the worker.
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - started);
        onGui([this, read, corner, translateIt, took, size = area.size()] {
            if (parts_.log.verbose()) {
                parts_.log.line("desktop: " + std::to_string(size.width()) + "x" +
                                std::to_string(size.height()) + " area recognised in " +
                                std::to_string(took.count()) + " ms");
            }
            if (read.outcome != PictureText::Outcome::Text) {
                notice(pictureTextNotice(read.outcome), corner);
            } else if (translateIt) {
                // The text opens as editable, so that the user can mend misread characters and
                // translate again.
                translate(read.text, 0, corner, true);
            } else {
                QGuiApplication::clipboard()->setText(QString::fromStdString(read.text.text));
                // Counts code points and not bytes: "译文" takes 6 bytes in UTF-8 but is told as 2.
                notice("已复制识别到的 " + std::to_string(codePointsOf(read.text.text).size()) +
                           " 个字",
                       corner);
            }
        });
    });
}

// Puts the text on the clipboard, lets kovit press the paste keys in the target window and then
// restores the earlier content. Without a running kovit the text stays on the clipboard and the
// user is told to paste it.
void DesktopApp::pasteInto(int pid, const std::string& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!kovit_ || !kovit_->running()) {
        clipboard->setText(QString::fromStdString(text));
        notify("已复制到剪贴板，按 Ctrl+V 粘贴");
        return;
    }
    // The copy has to be made before setText, which replaces the content. It travels through the
    // closures as a bare pointer until setMimeData takes ownership of it.
    QMimeData* earlier = copyOf(clipboard->mimeData());
    clipboard->setText(QString::fromStdString(text));
    // The steps block, so they run on the worker, in a fixed order: keys released, window raised,
    // short pause, paste. The first question may take 2000 ms, 500 more than kovit's own wait of
    // 1500, so that its answer still arrives when the keys are held for the full time.
    onWorker([this, pid, earlier] {
        // The hotkey's modifiers may still be held (a translation from memory is quicker than a
        // hand): with Alt down, the paste key would be another shortcut.
        kovit_->ask(kovitWaitMods(kWaitModsMs), KovitEvent::Kind::Mods,
                    std::chrono::milliseconds(kWaitModsMs + 500));
        // With no known process, no window is raised and the keys go to whichever has the focus.
        if (pid > 0) {
            kovit_->ask(kovitActivate(pid), KovitEvent::Kind::Front, kFrontTimeout);
        }
        // The window gets the keyboard back from kovit's grab of the hotkey as the keys come
        // up; a paste key sent at that moment is lost on GTK's side.
        std::this_thread::sleep_for(kSettleAfterHotkey);
        const bool pasted =
            kovit_->ask(std::string(kKovitPaste), KovitEvent::Kind::Pressed, kFrontTimeout)
                .has_value();
        if (parts_.log.verbose()) {
            onGui([this, pid, pasted] {
                parts_.log.line("desktop: paste into process " + std::to_string(pid) +
                                (pasted ? "" : " failed: kovit did not press the keys"));
            });
        }
        // The clipboard and the timer both need the GUI thread: a timer started on the worker
        // would have no event loop to fire in. The earlier content comes back whether or not kovit
        // confirmed the paste.
        onGui([earlier] {
            QTimer::singleShot(kRestoreClipboardMs,
                               [earlier] { QGuiApplication::clipboard()->setMimeData(earlier); });
        });
    });
}

// The window is created on first use and kept, so later calls bring the same one back. Raising and
// activating matter when it is already open behind others.
void DesktopApp::showTranslator() {
    if (translator_ == nullptr) {
        translator_ = new TranslatorWindow(parts_.service, parts_.setup);
    }
    translator_->show();
    translator_->raise();
    translator_->activateWindow();
}

void DesktopApp::showSettings() {
    if (settings_ == nullptr) {
        settings_ = new SettingsDialog(parts_.configPath, parts_.setup);
    }
    // An existing dialog is used again, so it is reloaded before each showing instead of keeping
    // what it held last time.
    settings_->reload();
    settings_->show();
    settings_->raise();
    settings_->activateWindow();
}

// The log gets each message, so nothing is lost where no tray can show it. Before start has run
// there is no tray_, hence the check for null.
void DesktopApp::notify(const std::string& text) {
    parts_.log.line("desktop: " + text);
    if (tray_ != nullptr && tray_->isVisible() && QSystemTrayIcon::supportsMessages()) {
        tray_->showMessage("Ostrel", QString::fromStdString(text));
    }
}

} // namespace tavrin::companion::desktop
