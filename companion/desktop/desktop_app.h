#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QThreadPool>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "companion/background_request.h"
#include "companion/companion_service.h"
#include "companion/desktop_requests.h"
#include "companion/kovit_client.h"
#include "companion/line_filter_child.h"
#include "companion/popup_model.h"

class QImage;
class QMimeData;
class QSystemTrayIcon;
class QMenu;
class QPushButton;
class QTimer;

namespace tavrin::companion::desktop {

class AreaOverlay;
class PortalScreenshot;
class PopupWindow;
class TranslatorWindow;
class SettingsDialog;

/// What the desktop layer needs from the rest of Ostrel.
struct DesktopParts {
    CompanionService& service;
    SetupHolder& setup;
    CompanionLog& log;
    /// ostrel.json, for the settings dialog.
    std::string configPath;
    /// The input method's preferences file, for its per-application target.
    std::string imePreferencesPath;
    /// kovit's path; empty: no hotkeys (no X display).
    std::string kovitProgram;
};

/// Ostrel on the desktop: the tray, the actions (from hotkeys, the tray, D-Bus and the command
/// line), the popups and windows. Lives on the GUI thread; every request to the model runs on a
/// thread of its own, and kovit is asked from a worker, so a slow model or a busy kovit never
/// blocks drawing, and nothing here ever waits on the input method's paths.
class DesktopApp : public QObject {
public:
    explicit DesktopApp(DesktopParts parts);
    ~DesktopApp() override;

    /// Shows the tray icon and starts kovit with the configured hotkeys.
    void start();

    /// Runs `action`, whichever of its four roads it came by.
    bool runAction(DesktopAction action);

    /// ostrel.json changed: the hotkeys may have.
    void reconfigure();

private:
    /// The selected text and the application it is in, asked of kovit (or read from the primary
    /// selection without it), then `then` on the GUI thread.
    struct Selection {
        /// Cut to size, Traditional Chinese already in Simplified.
        SelectedText chosen;
        int pid = 0;
    };

    void readSelection(std::function<void(const Selection&)> then);

    void translateSelection();
    /// Opens the translation popup at `pointer` for a text from application `pid` (0: unknown);
    /// `editable` when the text was recognised in a picture.
    void translate(const SelectedText& chosen, int pid, QPoint pointer, bool editable = false);
    /// The small button kovit's selection report brings up (`"watch_selection"`).
    void offerBubble(const KovitEvent& selection);
    void replyToSelection();
    /// Opens the reply popup at `pointer` for a customer's message from application `pid`.
    void replyTo(const SelectedText& message, int pid, QPoint pointer);
    void replaceSelection();
    /// The overlay to draw a rectangle on (or, without an X display, the desktop portal's own
    /// area picker); its text is recognised by kovit, then translated or put on the clipboard.
    void pickScreenArea(bool translateIt);
    void pickScreenAreaThroughPortal(bool translateIt);
    /// A screenshot someone copied, recognised and translated.
    void translateClipboardImage();
    void recognize(const QImage& area, QPoint corner, bool translateIt);
    void showTranslator();
    void showSettings();

    /// Runs `work` as the current request; its events and its end reach the callbacks on the GUI
    /// thread unless a newer request has replaced it.
    void startRequest(std::function<void(EventSink&)> work,
                      std::function<void(const nlohmann::json&)> onEvent,
                      std::function<void()> onFinished);
    void startKovit();
    void onKovitEvent(const KovitEvent& event);
    void notify(const std::string& text);
    /// A one-line message in the popup at `pointer`, in place of any request under way.
    void notice(const std::string& text, QPoint pointer);
    /// Puts `text` where the selection was: into `pid`'s window, through the clipboard and the
    /// paste key, and gives the clipboard its earlier content back.
    void pasteInto(int pid, const std::string& text);
    /// `work` on the kovit worker, then `then` with its result on the GUI thread.
    void onWorker(std::function<void()> work);
    void onGui(std::function<void()> work);
    std::string writingLanguageFor(int pid) const;
    PopupWindow& popup();

    DesktopParts parts_;
    std::unique_ptr<KovitClient> kovit_;
    /// nomet, for Chinese written in Traditional characters; a child from the first use on.
    LineFilterChild nomet_;
    std::string kovitArguments_;
    QThreadPool worker_;
    QSystemTrayIcon* tray_ = nullptr;
    QMenu* menu_ = nullptr;
    PopupWindow* popup_ = nullptr;
    QPushButton* bubble_ = nullptr;
    QTimer* bubbleTimer_ = nullptr;
    std::string bubbleText_;
    TranslatorWindow* translator_ = nullptr;
    SettingsDialog* settings_ = nullptr;
    std::unique_ptr<BackgroundRequest> request_;
    std::unique_ptr<AreaOverlay> overlay_;
    /// Made on first use where there is no X display.
    PortalScreenshot* portal_ = nullptr;
    std::unique_ptr<TranslationPopupState> translation_;
    std::unique_ptr<ReplyPopupState> reply_;
    /// Counts requests, so that events of one that was replaced are dropped.
    unsigned generation_ = 0;
    int replyPid_ = 0;
    /// What the translation popup shows the translation of, for its reply button.
    SelectedText translated_;
    int translatedPid_ = 0;
    QPoint translatedAt_;
    std::set<std::string> reportedFailures_;
};

} // namespace tavrin::companion::desktop
