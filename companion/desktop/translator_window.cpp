/*
 * Translates typed text into one column per language and keeps a short list of recent sources.
 * Typing restarts a timer that leads to start(), while a change of tone and translate() get there
 * directly. start() drops the running request, takes a new generation number, lays out the planned
 * languages and begins a background request. Its events are queued to onEvent(), which ignores
 * those of older generations and fills the columns. When the first language is final, the source
 * goes to the top of the history.
 */
#include "companion/desktop/translator_window.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "companion/desktop/desktop_style.h"
#include "ime/languages.h"

namespace tavrin::companion::desktop {

namespace {

/// Typing pauses this long before a translation starts, so that each word does not cost one.
constexpr int kPauseMs = 400;
constexpr int kHistory = 8;

} // namespace

TranslatorWindow::TranslatorWindow(CompanionService& service, SetupHolder& setup)
    : service_(service), setup_(setup), input_(new QPlainTextEdit), tone_(new QComboBox),
      columns_(new QGridLayout), history_(new QListWidget), pause_(new QTimer(this)) {
    setWindowTitle("Ostrel 翻译");
    resize(760, 480);
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    input_->setObjectName("input");
    input_->setPlaceholderText("输入要翻译的文字（中文译成外语，外语译成中文）");
    for (const std::string& code : ime::TONES) {
        tone_->addItem(QString::fromStdString(ime::TONE_NAME.at(code)),
                       QString::fromStdString(code));
    }
    // Set before the signals are connected, so choosing the initial tone starts no translation. A
    // tone that is not in the list falls back to the first entry.
    tone_->setCurrentIndex(
        std::max(0, tone_->findData(QString::fromStdString(setup_.current()->config.tone))));
    top->addWidget(input_, 1);
    top->addWidget(tone_, 0, Qt::AlignTop);
    layout->addLayout(top, 2);
    layout->addLayout(columns_, 3);
    history_->setMaximumHeight(110);
    layout->addWidget(new QLabel("最近的翻译"));
    layout->addWidget(history_);
    pause_->setSingleShot(true);
    pause_->setInterval(kPauseMs);
    connect(pause_, &QTimer::timeout, this, [this] { start(); });
    // Starting a running timer begins its interval again: with changes at 0, 100 and 200 ms the
    // translation starts at 600 ms.
    connect(input_, &QPlainTextEdit::textChanged, this, [this] { pause_->start(); });
    connect(tone_, &QComboBox::currentIndexChanged, this, [this] { start(); });
    connect(history_, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        // The entry's label is shortened, so the full source comes from its data. Setting it
        // counts as a text change, and the translation follows after the usual pause.
        input_->setPlainText(item->data(Qt::UserRole).toString());
    });
}

TranslatorWindow::~TranslatorWindow() = default;

void TranslatorWindow::translate(const QString& text) {
    input_->setPlainText(text);
    // Setting the text has just started the timer; left running, it would translate the same text
    // a second time.
    pause_->stop();
    start();
}

void TranslatorWindow::layOutColumns(const std::vector<Language>& languages) {
    std::vector<std::string> order;
    for (const Language& lang : languages) {
        order.push_back(lang.code);
    }
    // The same languages in the same order keep their widgets, so the old translations stay
    // readable until new ones arrive.
    if (order == order_) {
        return;
    }
    // A layout does not own its widgets, so the widget and the layout item are deleted separately.
    // takeAt gives null once the layout is empty, which ends the loop.
    while (QLayoutItem* item = columns_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // The entries point to the widgets just deleted.
    byCode_.clear();
    order_ = order;
    int col = 0;
    for (const Language& lang : languages) {
        auto* tag = new QLabel(QString::fromStdString(lang.tag + "  " + lang.name));
        auto* text = new QPlainTextEdit;
        text->setObjectName(QString::fromStdString("out-" + lang.code));
        text->setReadOnly(true);
        auto* copy = new QPushButton("复制");
        // The button uses the text field by plain pointer; the two are made together and deleted
        // in the same pass above.
        connect(copy, &QPushButton::clicked, this,
                [text] { QApplication::clipboard()->setText(text->toPlainText()); });
        columns_->addWidget(tag, 0, col);
        columns_->addWidget(text, 1, col);
        columns_->addWidget(copy, 2, col, Qt::AlignRight);
        byCode_[lang.code] = {tag, text};
        ++col;
    }
}

void TranslatorWindow::start() {
    request_.reset();
    // Dropping a request does not take back events already queued. They carry the old number: one
    // queued by generation 3 is ignored once this makes 4.
    const unsigned generation = ++generation_;
    const SelectedText typed = selectedText(input_->toPlainText().toStdString());
    // The number has already moved on, so a late event cannot refill the columns cleared here.
    if (typed.text.empty()) {
        for (auto& [code, column] : byCode_) {
            column.text->clear();
        }
        return;
    }
    const auto setup = setup_.current();
    TranslationPlan plan = planTranslation(typed.text, setup->config,
                                           tone_->currentData().toString().toStdString(), "");
    // Must come before the request, because onEvent() writes only to columns that exist.
    layOutColumns(plan.languages);
    for (auto& [code, column] : byCode_) {
        column.done = false;
        // The previous translation is not cleared, only shown in the secondary style until its
        // replacement comes.
        column.text->setStyleSheet(style::secondaryText());
    }
    QPointer<TranslatorWindow> self(this);
    request_ = std::make_unique<BackgroundRequest>(
        [this, job = plan.job](EventSink& sink) { service_.translate(job, sink); },
        [self, generation](const nlohmann::json& event) {
            // The event is captured by value, since the reference is good only during this
            // callback while onEvent() runs later, from the window's event loop.
            QMetaObject::invokeMethod(
                self, [self, generation, event] { self->onEvent(generation, event); },
                Qt::QueuedConnection);
        },
        nullptr);
}

void TranslatorWindow::onEvent(unsigned generation, const nlohmann::json& event) {
    if (generation != generation_ || !event.is_object()) {
        return;
    }
    // An error goes to the first column in place of a translation. Without columns there is no
    // front() to ask for, hence the second check.
    if (event.contains("error") && !order_.empty()) {
        Column& first = byCode_[order_.front()];
        first.text->setPlainText(QString::fromStdString(event.value("error", std::string{})));
        first.text->setStyleSheet(style::errorText());
        return;
    }
    for (auto& [code, column] : byCode_) {
        const auto it = event.find(code);
        // An event may carry only some of the languages; the other columns keep what they show.
        if (it == event.end() || !it->is_string()) {
            continue;
        }
        column.text->setPlainText(QString::fromStdString(it->get<std::string>()));
        // The first language grows and is final with "done"; the others come whole.
        column.done = code != order_.front() || event.value("done", false);
        // With en first, an event with en "Hel" stays secondary; one with en "Hello" and done true
        // turns final and is remembered.
        column.text->setStyleSheet(column.done ? style::labelText() : style::secondaryText());
        if (column.done && code == order_.front()) {
            remember();
        }
    }
}

// Needs at least one column. It runs as soon as the first language is final, even if others are
// still to come, because the history shows only that one.
void TranslatorWindow::remember() {
    const QString source = input_->toPlainText().trimmed();
    const QString first = byCode_[order_.front()].text->toPlainText();
    for (int i = 0; i < history_->count(); ++i) {
        if (history_->item(i)->data(Qt::UserRole).toString() == source) {
            // takeItem hands the item over, so it must be deleted here. A repeated source moves to
            // the top this way, and since each call removes the old entry first, there is at most
            // one to find.
            delete history_->takeItem(i);
            break;
        }
    }
    // Line breaks become spaces so that the entry stays on one line; the cut affects the label
    // only.
    auto* item = new QListWidgetItem(source.left(40).replace('\n', ' ') + "  →  " +
                                     first.left(60).replace('\n', ' '));
    item->setData(Qt::UserRole, source);
    history_->insertItem(0, item);
    // A ninth source pushes out the oldest. A repeated one takes the count from 8 to 7 and back to
    // 8, so nothing is lost.
    while (history_->count() > kHistory) {
        delete history_->takeItem(history_->count() - 1);
    }
}

} // namespace tavrin::companion::desktop
