#pragma once

#include <QWidget>
#include <map>
#include <memory>

#include "companion/background_request.h"
#include "companion/companion_service.h"
#include "companion/desktop_requests.h"

class QComboBox;
class QGridLayout;
class QLabel;
class QListWidget;
class QPlainTextEdit;
class QTimer;

namespace tavrin::companion::desktop {

/// The translator window: the user types (with Tavrin itself) and every configured language is
/// streamed side by side; the last few translations stay below to go back to.
class TranslatorWindow : public QWidget {
public:
    TranslatorWindow(CompanionService& service, SetupHolder& setup);
    ~TranslatorWindow() override;

    /// Translates `text` now, as if typed; for the tray and tests.
    void translate(const QString& text);

private:
    struct Column {
        QLabel* tag;
        QPlainTextEdit* text;
        bool done = false;
    };

    void start();
    void onEvent(unsigned generation, const nlohmann::json& event);
    void remember();
    void layOutColumns(const std::vector<Language>& languages);

    CompanionService& service_;
    SetupHolder& setup_;
    QPlainTextEdit* input_;
    QComboBox* tone_;
    QGridLayout* columns_;
    QListWidget* history_;
    QTimer* pause_;
    std::map<std::string, Column> byCode_;
    std::vector<std::string> order_;
    std::unique_ptr<BackgroundRequest> request_;
    unsigned generation_ = 0;
};

} // namespace tavrin::companion::desktop
