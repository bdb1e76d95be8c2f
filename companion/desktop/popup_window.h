#pragma once

#include <QFrame>
#include <QPoint>
#include <functional>

#include "companion/popup_model.h"

class QLabel;
class QHBoxLayout;
class QPlainTextEdit;
class QVBoxLayout;
class QPushButton;

namespace tavrin::companion::desktop {

/// The small window beside the pointer that shows a translation or a customer's message with its
/// replies. It draws the models the core decides; clicks and keys go back as callbacks. Escape
/// or a click elsewhere closes it.
class PopupWindow : public QFrame {
public:
    PopupWindow();

    /// Called with a chip's language code.
    std::function<void(const std::string&)> onChip;
    /// Called with a reply's number (1, 2, 3…) from a click or its digit key.
    std::function<void(int)> onReply;
    std::function<void()> onSettings;
    /// Called with the edited source of a recognised text, to translate it again.
    std::function<void(const std::string&)> onRetranslate;
    /// Called to draft replies to the message shown; with the edited source when it was editable,
    /// else empty.
    std::function<void(const std::string&)> onReplyTo;
    /// Called when the popup closes, however it was closed.
    std::function<void()> onClosed;
    /// Called after each paint with the main text drawn, for the log and the latency benchmark.
    std::function<void(const std::string&)> onPainted;

    void showTranslation(const TranslationPopupModel& model);
    void showReplies(const ReplyPopupModel& model);
    /// A one-line message that goes away by itself.
    void showNotice(const std::string& text);

    /// Where the popup opens: beside `pointer`, inside the work area of its screen.
    void openAt(QPoint pointer);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void clearRows();
    void bodyPainted();
    void placeBeside(QPoint pointer);

    void retranslate();
    void hideSourceEditing();

    QLabel* head_;
    QPlainTextEdit* editor_;
    /// The source last put into the editor: the events that follow must not undo the user's edits.
    std::string editorSource_;
    QPushButton* retranslate_;
    QPushButton* replyTo_;
    QHBoxLayout* chips_;
    QLabel* body_;
    QVBoxLayout* rows_;
    QLabel* notice_;
    QPushButton* copy_;
    QPushButton* settings_;
    QPoint pointer_;
    std::string copyText_;
    /// The main text last reported as painted: a repaint of the same text says nothing new.
    std::string painted_;
    int replyCount_ = 0;
    /// It had the focus once: losing it now means the user went elsewhere.
    bool wasActive_ = false;
};

} // namespace tavrin::companion::desktop
