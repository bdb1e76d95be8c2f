/*
 * Draws a small frameless window from popup models and reports clicks and keys through
 * std::function callbacks, deciding nothing about content itself. The three show methods refill
 * the same labels, editor and button rows, so each one clears or hides what the previous one left.
 * openAt() places, shows and activates the window; a show method called while it is visible places
 * it again around the remembered pointer. Every close ends in hideEvent(), which resets the
 * per-opening state before calling onClosed. Callbacks that are not set are skipped.
 */
#include "companion/desktop/popup_window.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "companion/desktop/desktop_style.h"
#include "panel/placement.h"

namespace tavrin::companion::desktop {

namespace {

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

/// The main text, which says when it has been drawn: what the user sees, not what was set.
class BodyLabel : public QLabel {
public:
    // The callback runs inside each paint event, after the label has drawn itself, so it has to be
    // cheap and tolerate repeats; bodyPainted() filters those out.
    explicit BodyLabel(std::function<void()> painted) : painted_(std::move(painted)) {}

protected:
    void paintEvent(QPaintEvent* event) override {
        QLabel::paintEvent(event);
        painted_();
    }

private:
    std::function<void()> painted_;
};

/// Text waiting for its end is dimmer, as in the input method's panel.
void setPending(QLabel* label, bool pending, bool error) {
    // An error wins over pending: a model with both flags set gets the error style.
    label->setStyleSheet(error     ? style::errorText()
                         : pending ? style::secondaryText()
                                   : style::labelText());
}

} // namespace

PopupWindow::PopupWindow()
    // Not a Qt::Popup: that one takes the keyboard with a grab, and the grab fails while the
    // hotkey that opened it is still held (kovit holds the keyboard until its release). A window
    // that takes the focus and closes when it loses it behaves the same to the user.
    : QFrame(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      head_(new QLabel), editor_(new QPlainTextEdit), retranslate_(new QPushButton("重新翻译")),
      replyTo_(new QPushButton("回复…")), chips_(new QHBoxLayout),
      body_(new BodyLabel([this] { bodyPainted(); })), rows_(new QVBoxLayout), notice_(new QLabel),
      copy_(new QPushButton("复制")), settings_(new QPushButton("设置…")) {
    setObjectName("ostrelPopup");
    // close() only hides the window, so the same object can be filled and opened again.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setStyleSheet(style::popupSheet());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 10, 12, 10);
    layout->setSpacing(6);
    head_->setObjectName("head");
    head_->setWordWrap(true);
    head_->setStyleSheet(style::secondaryText());
    editor_->setObjectName("source");
    editor_->setToolTip("认错的字可以改，改完按 Ctrl+Enter 重新翻译");
    // Tab moves on to the buttons instead of typing a tab character into the source.
    editor_->setTabChangesFocus(true);
    editor_->setMinimumWidth(260);
    // Room for about five lines, plus 12 pixels for the frame and margins; with a line spacing of
    // 18 that is 5 * 18 + 12 = 102 pixels. Longer sources scroll.
    editor_->setMaximumHeight(editor_->fontMetrics().lineSpacing() * 5 + 12);
    // The focused editor receives keys before the window does, so Ctrl+Enter and Escape have to be
    // caught in eventFilter().
    editor_->installEventFilter(this);
    retranslate_->setObjectName("retranslate");
    replyTo_->setObjectName("replyTo");
    body_->setObjectName("body");
    body_->setWordWrap(true);
    body_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    body_->setMinimumWidth(260);
    body_->setMaximumWidth(480);
    notice_->setObjectName("notice");
    notice_->setStyleSheet(style::tertiaryText());
    notice_->setWordWrap(true);
    chips_->setSpacing(4);
    copy_->setObjectName("copy");
    settings_->setObjectName("settings");
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(retranslate_);
    buttons->addWidget(replyTo_);
    buttons->addStretch();
    buttons->addWidget(settings_);
    buttons->addWidget(copy_);
    layout->addWidget(head_);
    layout->addWidget(editor_);
    layout->addLayout(chips_);
    layout->addWidget(body_);
    layout->addLayout(rows_);
    layout->addWidget(notice_);
    layout->addLayout(buttons);
    connect(copy_, &QPushButton::clicked, this, [this] {
        QGuiApplication::clipboard()->setText(q(copyText_));
        close();
    });
    connect(retranslate_, &QPushButton::clicked, this, [this] { retranslate(); });
    connect(replyTo_, &QPushButton::clicked, this, [this] {
        if (onReplyTo) {
            // isHidden() tells whether the editor itself was hidden by a show method. An empty
            // string tells the receiver that there was no editable text.
            onReplyTo(!editor_->isHidden() ? editor_->toPlainText().toStdString() : std::string{});
        }
    });
    connect(settings_, &QPushButton::clicked, this, [this] {
        // Closing comes first, so onClosed has already run when onSettings is called.
        close();
        if (onSettings) {
            onSettings();
        }
    });
}

// Empties both button rows and forgets the reply count, so digit keys do nothing until
// showReplies() sets it again. takeAt() hands over the item but not its widget, hence the two
// deletes; for the stretch after the chips widget() is null, and deleting null does nothing.
void PopupWindow::clearRows() {
    for (QLayout* layout : {static_cast<QLayout*>(chips_), static_cast<QLayout*>(rows_)}) {
        while (QLayoutItem* item = layout->takeAt(0)) {
            delete item->widget();
            delete item;
        }
    }
    replyCount_ = 0;
}

void PopupWindow::showTranslation(const TranslationPopupModel& model) {
    clearRows();
    head_->setText(model.editable ? QString() : q(model.source));
    head_->setVisible(!model.editable && !model.source.empty());
    editor_->setVisible(model.editable);
    // Models for the same source may arrive repeatedly while the user is typing. If the source was
    // "helo" and the user has typed "hello", another model with "helo" leaves the editor alone;
    // only a different source replaces the text.
    if (model.editable && model.source != editorSource_) {
        editorSource_ = model.source;
        editor_->setPlainText(q(model.source));
    }
    retranslate_->setVisible(model.editable);
    replyTo_->setVisible(model.offerReply);
    for (const PopupChip& chip : model.chips) {
        auto* button = new QPushButton(q(chip.tag));
        button->setObjectName(q("chip-" + chip.code));
        button->setCheckable(true);
        button->setChecked(chip.current);
        button->setFlat(!chip.current);
        button->setStyleSheet(chip.current ? style::currentChip() : style::chip(chip.ready));
        // The click comes after the model reference has gone out of scope, so the lambda keeps its
        // own copy of the code.
        const std::string code = chip.code;
        connect(button, &QPushButton::clicked, this, [this, code] {
            if (onChip) {
                onChip(code);
            }
        });
        chips_->addWidget(button);
    }
    chips_->addStretch();
    body_->setText(q(model.text));
    setPending(body_, model.pending, model.error);
    notice_->setText(q(model.notice));
    notice_->setVisible(!model.notice.empty());
    // An empty copyText_ also switches off the copy shortcut in keyPressEvent(), in step with the
    // hidden button.
    copyText_ = model.canCopy ? model.text : std::string{};
    copy_->setVisible(model.canCopy);
    settings_->setVisible(model.offerSettings);
    adjustSize();
    // New text changes the size, so a visible popup is placed again from the same pointer. A
    // hidden one is left for openAt().
    if (isVisible()) {
        placeBeside(pointer_);
    }
}

void PopupWindow::showReplies(const ReplyPopupModel& model) {
    clearRows();
    hideSourceEditing();
    head_->setText(q(model.source));
    head_->setVisible(!model.source.empty());
    body_->setText(q(model.meaning));
    setPending(body_, model.pending, model.error);
    // Numbers start at 1 because the same value is shown on the button, passed to onReply and
    // matched against the digit key.
    int number = 0;
    for (const ReplyPopupModel::Choice& choice : model.replies) {
        ++number;
        auto* button = new QPushButton(
            QString("%1  %2\n    %3").arg(number).arg(q(choice.text)).arg(q(choice.chinese)));
        button->setObjectName(QString("reply-%1").arg(number));
        button->setStyleSheet(style::replyRow());
        connect(button, &QPushButton::clicked, this, [this, number] {
            if (onReply) {
                onReply(number);
            }
        });
        rows_->addWidget(button);
    }
    replyCount_ = number;
    notice_->setText(q(model.notice));
    notice_->setVisible(!model.notice.empty());
    copy_->setVisible(false);
    settings_->setVisible(model.offerSettings);
    adjustSize();
    if (isVisible()) {
        placeBeside(pointer_);
    }
}

void PopupWindow::showNotice(const std::string& text) {
    clearRows();
    hideSourceEditing();
    head_->setVisible(false);
    body_->setText(q(text));
    setPending(body_, false, false);
    notice_->setVisible(false);
    copy_->setVisible(false);
    settings_->setVisible(false);
    adjustSize();
    // The timer closes the window only if the notice is still what it shows: other body text or a
    // list of replies keeps it open. Passing this as context drops the timer if the window is
    // destroyed first.
    QTimer::singleShot(2500, this, [this, shown = body_->text()] {
        if (body_->text() == shown && replyCount_ == 0) {
            close();
        }
    });
}

void PopupWindow::hideSourceEditing() {
    editor_->hide();
    // Forgetting the source makes the next editable translation fill the editor again, even when
    // its source is the same as before.
    editorSource_.clear();
    retranslate_->hide();
    replyTo_->hide();
}

void PopupWindow::retranslate() {
    const std::string edited = editor_->toPlainText().toStdString();
    // An emptied editor sends nothing, and the current translation stays on screen.
    if (onRetranslate && !edited.empty()) {
        onRetranslate(edited);
    }
}

bool PopupWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == editor_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        if (enter && (key->modifiers() & Qt::ControlModifier)) {
            retranslate();
            // Returning true consumes the key, so the editor does not also act on it.
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            close();
            return true;
        }
    }
    return QFrame::eventFilter(watched, event);
}

void PopupWindow::openAt(QPoint pointer) {
    // Remembered for later changes of content, which have no pointer of their own. Placing comes
    // before show() so that the window does not first appear at its old position. Activation
    // brings the keys here and arms the closing on lost focus in changeEvent().
    pointer_ = pointer;
    placeBeside(pointer);
    show();
    raise();
    activateWindow();
}

void PopupWindow::placeBeside(QPoint pointer) {
    std::vector<panel::Screen> screens;
    for (QScreen* screen : QGuiApplication::screens()) {
        const QRect f = screen->geometry();
        const QRect v = screen->availableGeometry();
        // Each entry holds the full geometry, the area left free by panels and docks, and whether
        // the screen is the primary one.
        screens.push_back({{double(f.x()), double(f.y()), double(f.width()), double(f.height())},
                           {double(v.x()), double(v.y()), double(v.width()), double(v.height())},
                           screen == QGuiApplication::primaryScreen()});
    }
    // The pointer stands for the caret: the popup goes below it, or above when there is no room.
    const panel::Rect caret{double(pointer.x()), double(pointer.y()), 1, 18};
    // The size the layout asks for is used, not the current one, because before the first show the
    // window may not have been laid out yet.
    const QSize size = sizeHint().expandedTo(minimumSizeHint());
    const panel::Point at =
        panel::placePanel({double(size.width()), double(size.height())}, caret, screens);
    move(int(at.x), int(at.y));
}

void PopupWindow::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    const int digit = event->key() - Qt::Key_0;
    // With three replies, key 2 gives digit 2 and calls onReply(2), while key 4 falls through to
    // the handling below. With no replies the range is empty, so no digit matches.
    if (digit >= 1 && digit <= replyCount_ && onReply) {
        onReply(digit);
        return;
    }
    if (event->matches(QKeySequence::Copy) && !copyText_.empty()) {
        QGuiApplication::clipboard()->setText(q(copyText_));
        close();
        return;
    }
    QFrame::keyPressEvent(event);
}

void PopupWindow::bodyPainted() {
    const std::string text = body_->text().toStdString();
    // Repaints caused by exposure or selection carry the same text and are not reported.
    // hideEvent() clears painted_, so the same text is reported again after the next opening.
    if (text != painted_) {
        painted_ = text;
        if (onPainted) {
            onPainted(text);
        }
    }
}

void PopupWindow::changeEvent(QEvent* event) {
    QFrame::changeEvent(event);
    // The activation change also arrives when the window gains focus, and wasActive_ keeps a popup
    // that has not been active yet from closing itself.
    if (event->type() == QEvent::ActivationChange && wasActive_ && !isActiveWindow()) {
        close(); // a click elsewhere
    }
    wasActive_ = isActiveWindow();
}

void PopupWindow::hideEvent(QHideEvent* event) {
    // The state of this opening is reset before onClosed runs, so a callback that opens the popup
    // again starts fresh.
    wasActive_ = false;
    painted_.clear();
    editorSource_.clear();
    QFrame::hideEvent(event);
    if (onClosed) {
        onClosed();
    }
}

} // namespace tavrin::companion::desktop
