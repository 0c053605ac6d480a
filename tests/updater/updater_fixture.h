#pragma once
// The updater under test: its log lines, message boxes and dialog repaints are recorded, and
// "취소" can be pressed at a chosen repaint. The fixture gives each test a private temporary
// folder, a test certificate authority the updater trusts and a stand-in server that answers
// https with a certificate of that authority.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <QEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "app/common/http_client.h"
#include "app/common/text.h"
#include "tests/support/standin_server.h"
#include "tests/support/test_env.h"
#include "tests/support/test_tls.h"
#include "updater/vantrel.h"

// Texts in failure messages as text.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace ovra::testing {

// Sets an environment variable for one scope and puts back what was there.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : m_name(name) {
        if (const char* old = std::getenv(name))
            m_old = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

struct Progress {
    int value;
    QString percent;
    QString status;
    bool operator==(const Progress&) const = default;
};

inline void PrintTo(const Progress& p, std::ostream* out) {
    *out << "{" << p.value << ", " << p.percent.toStdString() << ", " << p.status.toStdString() << "}";
}

struct Message {
    QMessageBox::Icon icon;
    QString title;
    QString text;
};

// Calls back when the watched widget hides.
class HideWatcher : public QObject {
public:
    explicit HideWatcher(std::function<void(QObject*)> on_hide) : m_on_hide(std::move(on_hide)) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Hide)
            m_on_hide(watched);
        return false;
    }

private:
    std::function<void(QObject*)> m_on_hide;
};

class RecordingVantrel : public updater::Vantrel {
public:
    using Vantrel::Vantrel;

    std::vector<std::string> lines;
    std::vector<Message> messages;
    std::vector<Progress> progress;  // the dialog at each repaint
    std::vector<int> bar_values;     // every change of the bar
    std::optional<Progress> closed;  // the dialog when it closed
    int cancel_at = -1;              // the repaint at which "취소" is pressed (0: the first)

protected:
    void log(const std::string& line) override { lines.push_back(line); }
    void show_message(QMessageBox::Icon icon, const QString& title, const QString& text) override {
        messages.push_back({icon, title, text});
    }
    void process_events() override {
        updater::DownloadDialog* dialog = download_dialog();
        if (dialog != nullptr) {
            if (dialog != m_watched) {
                m_watched = dialog;
                QObject::connect(dialog->bar(), &QProgressBar::valueChanged, dialog,
                                 [this](int value) { bar_values.push_back(value); });
                m_hide_watcher = std::make_unique<HideWatcher>([this](QObject* watched) {
                    // A dialog hidden only by its destructor (no longer a DownloadDialog) was never closed.
                    if (auto* shut = qobject_cast<updater::DownloadDialog*>(watched))
                        closed = Progress{shut->bar()->value(), shut->percent_label()->text(),
                                          shut->status_label()->text()};
                });
                dialog->installEventFilter(m_hide_watcher.get());
            }
            progress.push_back(
                {dialog->bar()->value(), dialog->percent_label()->text(), dialog->status_label()->text()});
            if (static_cast<int>(progress.size()) - 1 == cancel_at)
                dialog->cancel_button()->click();
        }
        Vantrel::process_events();
    }

private:
    updater::DownloadDialog* m_watched = nullptr;
    std::unique_ptr<HideWatcher> m_hide_watcher;
};

inline std::string pattern(size_t size) {
    std::string out(size, 'a');
    for (size_t i = 0; i < size; ++i)
        out[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return out;
}

class UpdaterTest : public ::testing::Test {
protected:
    UpdaterTest()
        : m_certs(m_root.path() / "tls"),
          m_server(m_certs),
          m_tmp("TMPDIR", (m_root.path() / "tmp").string()),
          m_trust("SSL_CERT_FILE", m_certs.ca_file().string()),
          m_installer_log("OVRA_TEST_INSTALLER_LOG", installer_log().string()) {
        std::filesystem::create_directories(m_root.path() / "tmp");
        m_installer = common::http_get(m_server.url(standin_installer_path())).body;
        m_server.reset();
    }

    static std::string standin_installer_path() { return "/downloads/ovra-test-installer.sh"; }
    // The stand-in's test installer as it serves it.
    const std::string& standin_installer() const { return m_installer; }
    std::filesystem::path internal_dir() const { return m_root.path() / "tmp" / "Ovra" / "_internal"; }
    std::filesystem::path installer_log() const { return m_root.path() / "installer.log"; }
    // The paths the test installer was started as, one per run.
    std::vector<std::string> installer_runs() const {
        std::error_code ec;
        if (!std::filesystem::exists(installer_log(), ec))
            return {};
        std::vector<std::string> runs = common::split(read_bytes(installer_log()), "\n");
        if (!runs.empty() && runs.back().empty())
            runs.pop_back();
        return runs;
    }
    void offer(const Json& release) { m_server.set_state({{"version", release}}); }

    TempRoot m_root;
    TestCertificates m_certs;
    StandinServer m_server;
    ScopedEnv m_tmp;
    ScopedEnv m_trust;
    ScopedEnv m_installer_log;
    std::string m_installer;
};

}  // namespace ovra::testing
