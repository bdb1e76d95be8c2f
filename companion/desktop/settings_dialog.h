#pragma once

#include <QDialog>
#include <map>
#include <string>

#include "companion/companion_service.h"
#include "companion/config_editor.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace tavrin::companion::desktop {

/// The settings dialog: ostrel.json's fields a user changes, saved whole and at once (fields it
/// does not show are kept). Ostrel watches the file, so a save applies without a restart.
class SettingsDialog : public QDialog {
public:
    SettingsDialog(std::string configPath, SetupHolder& setup);

    /// Fills the form from the configuration in force.
    void reload();

private:
    SettingsForm form() const;
    void save();
    void test();

    std::string path_;
    SetupHolder& setup_;
    QComboBox* backend_;
    QLineEdit* url_;
    QLineEdit* model_;
    QLineEdit* keyEnv_;
    QLineEdit* keyFile_;
    QLineEdit* langs_;
    QComboBox* tone_;
    std::map<std::string, QLineEdit*> hotkeys_;
    QCheckBox* watchSelection_;
    QCheckBox* reading_;
    QLabel* problem_;
    QPlainTextEdit* testOutput_;
    QPushButton* testButton_;
};

} // namespace tavrin::companion::desktop
