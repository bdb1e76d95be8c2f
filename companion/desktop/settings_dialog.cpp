#include "companion/desktop/settings_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QThreadPool>
#include <QVBoxLayout>
#include <sstream>

#include "common/file_text.h"
#include "companion/api_key.h"
#include "companion/backend.h"
#include "companion/curl_upstream.h"
#include "companion/desktop/desktop_style.h"
#include "companion/desktop_requests.h"
#include "companion/ostrel_check.h"
#include "ime/languages.h"

namespace tavrin::companion::desktop {

namespace {

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

std::string s(const QLineEdit* edit) {
    return edit->text().trimmed().toStdString();
}

} // namespace

SettingsDialog::SettingsDialog(std::string configPath, SetupHolder& setup)
    : path_(std::move(configPath)), setup_(setup), backend_(new QComboBox), url_(new QLineEdit),
      model_(new QLineEdit), keyEnv_(new QLineEdit), keyFile_(new QLineEdit), langs_(new QLineEdit),
      tone_(new QComboBox), watchSelection_(new QCheckBox), reading_(new QCheckBox),
      problem_(new QLabel), testOutput_(new QPlainTextEdit), testButton_(new QPushButton("测试")) {
    setWindowTitle("Ostrel 设置");
    backend_->setObjectName("backend");
    url_->setObjectName("url");
    model_->setObjectName("model");
    langs_->setObjectName("langs");
    tone_->setObjectName("tone");
    problem_->setObjectName("problem");
    auto* form = new QFormLayout;
    backend_->addItem("OpenAI 兼容的聊天服务（Ollama、llama.cpp、vLLM…）", "openai");
    backend_->addItem("LibreTranslate", "libretranslate");
    backend_->addItem("不翻译", "none");
    for (const std::string& code : ime::TONES) {
        tone_->addItem(q(ime::TONE_NAME.at(code)), q(code));
    }
    url_->setPlaceholderText("http://127.0.0.1:11434/v1");
    keyEnv_->setPlaceholderText("环境变量名，例如 OPENAI_API_KEY");
    keyFile_->setPlaceholderText("只有你能读的文件");
    langs_->setPlaceholderText("ru, en, zh");
    form->addRow("翻译服务", backend_);
    form->addRow("地址", url_);
    form->addRow("模型", model_);
    form->addRow("API 密钥（环境变量）", keyEnv_);
    form->addRow("API 密钥（文件）", keyFile_);
    form->addRow("语言", langs_);
    form->addRow("语气", tone_);
    for (const DesktopActionName& action : desktopActions()) {
        auto* edit = new QLineEdit;
        edit->setObjectName(q("hotkey-" + std::string(action.hotkey)));
        edit->setPlaceholderText("例如 Ctrl+Alt+E；留空则不用快捷键");
        hotkeys_[std::string(action.hotkey)] = edit;
        form->addRow(q(std::string(action.label)), edit);
    }
    watchSelection_->setText("用鼠标选中文字后显示翻译按钮");
    form->addRow("", watchSelection_);
    // Only a chat model can read pinyin; the box says so rather than hiding.
    reading_->setText("打字时让模型也读拼音（只限 openai 服务）");
    form->addRow("", reading_);
    problem_->setStyleSheet(style::errorText());
    problem_->setWordWrap(true);
    testOutput_->setReadOnly(true);
    testOutput_->setVisible(false);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel);
    buttons->addButton(testButton_, QDialogButtonBox::ActionRole);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { save(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(testButton_, &QPushButton::clicked, this, [this] { test(); });
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(problem_);
    layout->addWidget(testOutput_);
    layout->addWidget(buttons);
    reload();
}

void SettingsDialog::reload() {
    const SettingsForm f = formFromConfig(setup_.current()->config);
    backend_->setCurrentIndex(std::max(0, backend_->findData(q(f.backend))));
    url_->setText(q(f.url));
    model_->setText(q(f.model));
    keyEnv_->setText(q(f.apiKeyEnv));
    keyFile_->setText(q(f.apiKeyFile));
    std::string langs;
    for (const std::string& code : f.langs) {
        langs += (langs.empty() ? "" : ", ") + code;
    }
    langs_->setText(q(langs));
    tone_->setCurrentIndex(std::max(0, tone_->findData(q(f.tone))));
    for (auto& [action, edit] : hotkeys_) {
        const auto it = f.hotkeys.find(action);
        edit->setText(it == f.hotkeys.end() ? QString() : q(it->second));
    }
    watchSelection_->setChecked(f.watchSelection);
    reading_->setChecked(f.reading);
    problem_->clear();
}

SettingsForm SettingsDialog::form() const {
    SettingsForm f = formFromConfig(setup_.current()->config);
    f.backend = backend_->currentData().toString().toStdString();
    f.url = s(url_);
    f.model = s(model_);
    f.apiKeyEnv = s(keyEnv_);
    f.apiKeyFile = s(keyFile_);
    f.langs.clear();
    for (const QString& code :
         langs_->text().split(QRegularExpression("[,，\\s]+"), Qt::SkipEmptyParts)) {
        f.langs.push_back(code.toStdString());
    }
    f.tone = tone_->currentData().toString().toStdString();
    for (const auto& [action, edit] : hotkeys_) {
        f.hotkeys[action] = s(edit);
    }
    f.watchSelection = watchSelection_->isChecked();
    f.reading = reading_->isChecked();
    return f;
}

void SettingsDialog::save() {
    std::string error;
    // The file is read anew at each save, so the edit applies to its present text. A file that
    // cannot be read counts as empty text.
    const std::string original = tavrin::readFileText(path_).value_or("");
    const auto text = editedConfigText(original, form(), error);
    // Nothing is written when the text could not be made; either failure leaves its words in the
    // same error string.
    if (!text || !saveConfigText(path_, *text, error)) {
        problem_->setText(q(error));
        return;
    }
    accept();
}

void SettingsDialog::test() {
    std::string error;
    const std::string original = tavrin::readFileText(path_).value_or("");
    const auto text = editedConfigText(original, form(), error);
    if (!text) {
        problem_->setText(q(error));
        return;
    }
    problem_->clear();
    // Stays disabled until the report arrives, so one dialog runs one test at a time.
    testButton_->setEnabled(false);
    testOutput_->setVisible(true);
    testOutput_->setPlainText("正在测试…");
    QPointer<SettingsDialog> self(this);
    // The worker gets copies of the path and the text, so typing during the test does not change
    // what is tested.
    const std::string path = path_;
    // The check waits for the model server: never on the thread that draws.
    QThreadPool::globalInstance()->start([self, path, text = *text] {
        LoadedConfig loaded;
        // The text comes from the form and not from a load of the file, so the loaded state is put
        // together by hand.
        loaded.found = true;
        if (const auto parsed = parseConfig(text)) {
            loaded.config = parsed->config;
            loaded.warnings = parsed->warnings;
            loaded.problem = parsed->problem;
        }
        std::string keyProblem;
        const std::string key = loadApiKey(loaded.config, keyProblem);
        // Declared before the backend that is given it, and so destroyed after it.
        CurlUpstream client;
        const auto backend = makeBackend(loaded.config, client, key);
        std::ostringstream out;
        runCheck(path, loaded, key, keyProblem, *backend, out);
        QMetaObject::invokeMethod(
            self,
            [self, report = out.str()] {
                // Runs from the event loop of the dialog's thread, since widgets may not be
                // touched from the pool.
                self->testOutput_->setPlainText(q(report));
                self->testButton_->setEnabled(true);
            },
            Qt::QueuedConnection);
    });
}

} // namespace tavrin::companion::desktop
