#include "updater/vantrel.h"

#include <cerrno>
#include <cmath>
#include <iostream>
#include <memory>
#include <optional>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/common/digest.h"
#include "app/common/errors.h"
#include "app/common/files.h"
#include "app/common/http_client.h"
#include "app/common/json.h"
#include "app/common/py_repr.h"
#include "app/common/server_base.h"
#include "app/common/text.h"
#include "app/common/version.h"
#include "app/platform/platform_paths.h"

namespace ovra::updater {

namespace fs = std::filesystem;

namespace {

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

struct OptionSpec {
    const char* name;
    const char* help;
};

const OptionSpec kOptions[] = {
    {"current-version", "Currently installed app version"},
    {"setup-name", "Downloaded installer file name"},
    {"app-code", "App code used for version API"},
    {"platform", "Platform used for version API"},
    {"version-check-url", "Version check API endpoint"},
    {"main-exe", "Main executable name for post-update relaunch or diagnostics"},
};

void describe(QCommandLineParser& parser) {
    parser.setApplicationDescription(QStringLiteral("Ovra program updater"));
    parser.addHelpOption();
    for (const OptionSpec& option : kOptions)
        parser.addOption(QCommandLineOption(QString::fromLatin1(option.name), QString::fromLatin1(option.help),
                                            QStringLiteral("value")));
}

std::string or_default(const std::string& value, const std::string& fallback) {
    std::string trimmed = common::strip(value);
    return trimmed.empty() ? fallback : trimmed;
}

common::ReleaseVersion parse_version(const std::string& text) {
    auto version = common::parse_release_version(text);
    if (!version)
        throw ValueError("Invalid version: " + common::py_repr(text));
    return *version;
}

// A member as text: empty when missing or empty, else its text trimmed.
std::string member_text(const Json& record, const char* key) {
    if (!record.contains(key) || !common::json_truthy(record[key]))
        return {};
    return common::strip(common::json_text(record[key]));
}

// The forced flag: booleans as they are, anything else by its whole-number value.
bool forced_flag(const Json& record) {
    if (!record.contains("force_update"))
        return false;
    const Json& value = record["force_update"];
    if (value.is_boolean())
        return value.get<bool>();
    if (!common::json_truthy(value))
        return false;
    if (value.is_number_integer())
        return true;  // truthy, so not 0
    if (value.is_number_float()) {
        double number = value.get<double>();
        if (!std::isfinite(number))
            throw ValueError("cannot convert float " + common::json_text(value) + " to integer");
        return std::trunc(number) != 0.0;
    }
    if (value.is_string()) {
        auto number = common::py_int(value.get<std::string>());
        if (!number)
            throw ValueError("invalid literal for int() with base 10: " + common::py_repr(value.get<std::string>()));
        return *number != 0;
    }
    throw ValueError(std::string("int() argument must be a string or a real number, not '") +
                     (value.is_array() ? "list" : "dict") + "'");
}

bool is_plain_file_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string::npos &&
           name.find('\0') == std::string::npos;
}

bool is_sha256_hex(const std::string& text) {
    return text.size() == 64 && text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

std::string megabytes(long long bytes) {
    return common::format_fixed(static_cast<double>(bytes) / 1024.0 / 1024.0, 1) + " MB";
}

// Only the product server's own https address vouches for a file without a digest.
bool is_product_address(const std::string& url) {
    try {
        common::UrlParts address = common::url_parts(url);
        common::UrlParts product = common::url_parts(common::server_base());
        return address.scheme == "https" && !address.host.empty() && address.host == product.host;
    } catch (const std::exception&) {
        return false;
    }
}

// Control flow out of the download's body handler.
struct DownloadCancelled {};
struct UntrustedOrigin {
    std::string url;
};
// Qt's words about the file stay in the message for the log; the planner reads the sentence
// for the system's error code, with the file's name.
class SaveFailed : public OSError {
public:
    SaveFailed(const QFile& file, int code)
        : OSError(code != 0 ? code : EIO, file.errorString().toStdString(), file.fileName().toStdString()) {}
};

// Why a download failed, in the planner's words; the log keeps the transfer's own text.
QString download_failure_text(const std::exception& error) {
    if (dynamic_cast<const common::InvalidUrlError*>(&error))
        return QStringLiteral("안전한 연결(https) 주소가 아니어서 받지 않았습니다.");
    if (dynamic_cast<const TimeoutError*>(&error))
        return QStringLiteral("서버가 응답하지 않습니다. 잠시 후 다시 시도해 주세요.");
    if (dynamic_cast<const common::ConnectionError*>(&error))
        return QStringLiteral("서버에 연결할 수 없습니다. 인터넷 연결을 확인한 뒤 다시 시도해 주세요.");
    return QString::fromStdString(failure_text(error));
}

}  // namespace

std::string default_setup_name() {
    return std::string(common::APP_CODE) + "_Setup_" + common::APP_VERSION + ".exe";
}

std::string default_version_check_url() {
    return common::api_url("/app/version");
}

Options parse_args(const QStringList& arguments) {
    QCommandLineParser parser;
    describe(parser);
    if (!parser.parse(arguments))
        throw ValueError(parser.errorText().toStdString());
    if (!parser.positionalArguments().isEmpty())
        throw ValueError("unrecognized arguments: " +
                         parser.positionalArguments().join(QLatin1Char(' ')).toStdString());
    Options options;
    options.show_help = parser.isSet(QStringLiteral("help"));
    auto value = [&parser](const char* name, const std::string& fallback) {
        QString text = parser.value(QString::fromLatin1(name));
        return or_default(text.toStdString(), fallback);
    };
    options.current_version = value("current-version", options.current_version);
    options.setup_name = value("setup-name", options.setup_name);
    options.app_code = value("app-code", options.app_code);
    options.platform = value("platform", options.platform);
    options.version_check_url = value("version-check-url", options.version_check_url);
    options.main_exe = value("main-exe", options.main_exe);
    return options;
}

QString help_text() {
    QCommandLineParser parser;
    describe(parser);
    // The usage line is asked for before the application object that knows the program's name.
    return parser.helpText().replace(QStringLiteral("<executable_name>"), QStringLiteral("vantrel"));
}

DownloadDialog::DownloadDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("오브라 업데이트"));
    setFixedSize(400, 240);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setStyleSheet(QStringLiteral("QDialog { background-color: #FFFFFF; } QLabel { background: transparent; }"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(32, 24, 32, 24);
    layout->setSpacing(0);

    fs::path logo = platform::installation_dir() / "app" / "assets" / "img" / "ovra-logo.png";
    std::error_code ec;
    if (fs::exists(logo, ec)) {
        auto* logo_label = new QLabel(this);
        logo_label->setPixmap(QPixmap(qs(logo.string())).scaledToHeight(32, Qt::SmoothTransformation));
        logo_label->setAlignment(Qt::AlignCenter);
        layout->addWidget(logo_label);
    }
    layout->addSpacing(20);

    auto* title = new QLabel(QStringLiteral("업데이트 다운로드 중..."), this);
    title->setStyleSheet(QStringLiteral("font-size: 14px; font-weight: bold; color: #1A2332;"));
    title->setAlignment(Qt::AlignCenter);
    layout->addWidget(title);
    layout->addSpacing(6);

    m_status_label = new QLabel(QString(), this);
    m_status_label->setStyleSheet(QStringLiteral("font-size: 11px; color: #546E7A;"));
    m_status_label->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_status_label);
    layout->addSpacing(16);

    m_bar = new QProgressBar(this);
    m_bar->setFixedHeight(8);
    m_bar->setRange(0, 100);
    m_bar->setValue(0);
    m_bar->setTextVisible(false);
    m_bar->setStyleSheet(
        QStringLiteral("QProgressBar { background-color: #E8EDF2; border: none; border-radius: 4px; }"
                       "QProgressBar::chunk { background-color: #2B7A9E; border-radius: 4px; }"));
    layout->addWidget(m_bar);
    layout->addSpacing(6);

    m_percent_label = new QLabel(QStringLiteral("0%"), this);
    m_percent_label->setStyleSheet(QStringLiteral("font-size: 12px; font-weight: bold; color: #2B7A9E;"));
    m_percent_label->setAlignment(Qt::AlignRight);
    layout->addWidget(m_percent_label);
    layout->addStretch();

    auto* row = new QHBoxLayout();
    row->addStretch();
    m_cancel_button = new QPushButton(QStringLiteral("취소"), this);
    m_cancel_button->setFixedSize(120, 34);
    m_cancel_button->setStyleSheet(
        QStringLiteral("QPushButton { background: #F1F5F9; border: 1px solid #CBD5E1; border-radius: 6px; "
                       "font-size: 13px; color: #374151; }QPushButton:hover { background: #E2E8F0; }"));
    row->addWidget(m_cancel_button);
    row->addStretch();
    layout->addLayout(row);

    connect(m_cancel_button, &QPushButton::clicked, this, [this] { m_cancelled = true; });
}

void DownloadDialog::reject() {
    // The download loop sees the flag before its next piece and closes the dialog itself.
    m_cancelled = true;
}

Vantrel::Vantrel(const Options& options)
    : m_current_version(or_default(options.current_version, common::APP_VERSION)),
      m_setup_name(or_default(options.setup_name, default_setup_name())),
      m_app_code(or_default(options.app_code, DEFAULT_APP_CODE)),
      m_platform_name(or_default(options.platform, DEFAULT_PLATFORM)),
      m_version_check_url(or_default(options.version_check_url, default_version_check_url())),
      m_main_exe(common::strip(options.main_exe)) {}

Vantrel::~Vantrel() = default;

void Vantrel::log(const std::string& line) {
    std::cout << line << std::endl;
}

void Vantrel::show_message(QMessageBox::Icon icon, const QString& title, const QString& text) {
    QMessageBox box(icon, title, text, QMessageBox::Ok);
    box.exec();
}

VersionInfo read_version_reply(const Json& envelope) {
    if (!envelope.is_object())
        throw ValueError("the version reply is not a JSON object");
    const Json* record = &envelope;
    if (envelope.contains("data") && !envelope["data"].is_null()) {
        if (!envelope["data"].is_object())
            throw ValueError("the version reply's data is not a JSON object");
        record = &envelope["data"];
    }
    VersionInfo info;
    info.latest_version = member_text(*record, "version");
    info.download_url = member_text(*record, "download_url");
    info.force_update = forced_flag(*record);
    info.minimum_supported_version = member_text(*record, "minimum_supported_version");
    info.sha256 = member_text(*record, "sha256");
    return info;
}

void Vantrel::process_events() {
    QCoreApplication::processEvents();
}

VersionInfo Vantrel::get_latest_version() {
    try {
        common::HttpResponse response =
            common::http_get(m_version_check_url, {{"app_code", m_app_code}, {"platform", m_platform_name}}, {},
                             VERSION_CHECK_TIMEOUT_SECONDS);
        if (response.status != 200) {
            log("최신 버전 확인 실패: " + std::to_string(response.status));
            return {};
        }
        VersionInfo info = read_version_reply(response.json());
        m_download_url = info.download_url;
        log("서버에서 확인한 최신 버전: " + info.latest_version + ", force=" + common::py_bool(info.force_update) +
            ", min=" + info.minimum_supported_version);
        log("다운로드 URL: " + info.download_url);
        return info;
    } catch (const std::exception& error) {
        log(std::string("버전 확인 중 오류 발생: ") + error.what());
        return {};
    }
}

fs::path Vantrel::get_setup_file_path(const std::string& file_name) const {
    std::error_code ec;
    fs::path app_dir = fs::temp_directory_path(ec) / m_app_code;
    if (ec)
        throw OSError(ec.value(), "no temporary folder: " + ec.message());
    platform::make_private_dir(app_dir);
    platform::make_private_dir(app_dir / "_internal");
    return app_dir / "_internal" / file_name;
}

std::string Vantrel::installer_name(const std::string& latest_version) const {
    // The version comes from the server: only file-name characters go into the name.
    std::string version = common::safe_name(latest_version);
    std::string name = is_plain_file_name(m_setup_name) ? m_setup_name : default_setup_name();
    return common::replace_all(name, m_current_version, version);
}

bool Vantrel::is_update_needed(const std::string& latest_version) {
    if (latest_version.empty())
        return false;
    try {
        if (common::compare_release_versions(parse_version(m_current_version), parse_version(latest_version)) < 0) {
            log("현재 버전(" + m_current_version + ")이 최신 버전(" + latest_version + ")보다 낮습니다.");
            return true;
        }
        log("현재 버전(" + m_current_version + ")이 최신 버전(" + latest_version + ")과 동일하거나 높습니다.");
        return false;
    } catch (const ValueError& error) {
        log(std::string("버전 비교 중 오류: ") + error.what());
        return false;
    }
}

bool Vantrel::is_force_required(const std::string& minimum_supported_version) {
    return common::version_lt(m_current_version, minimum_supported_version);
}

bool Vantrel::download_file(const std::string& url, const fs::path& target, bool product_origin_only) {
    // Nothing older than this download may be taken for it.
    std::error_code ec;
    fs::remove(target, ec);

    QFile file(qs(target.string()));
    std::unique_ptr<DownloadDialog> dialog;
    struct DialogReset {
        DownloadDialog*& slot;
        ~DialogReset() { slot = nullptr; }
    } reset{m_dialog};
    const QString file_name = qs(target.filename().string());
    long long total = 0;
    long long downloaded = 0;
    std::string pending;

    auto open = [&](const common::HttpResponse& head) {
        if (product_origin_only && head.status >= 300 && head.status < 400)
            throw UntrustedOrigin{head.header("location")};
        if (product_origin_only && !is_product_address(head.url))
            throw UntrustedOrigin{head.url};
        head.raise_for_status(url);
        total = std::max(0LL, common::py_int(head.header("content-length")).value_or(0));
        dialog = std::make_unique<DownloadDialog>();
        m_dialog = dialog.get();
        dialog->show();
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw SaveFailed(file, errno);
        process_events();
    };
    auto take_chunk = [&](std::string_view chunk) {
        if (dialog->cancelled())
            throw DownloadCancelled{};
        if (chunk.empty())
            return;
        if (file.write(chunk.data(), static_cast<qint64>(chunk.size())) != static_cast<qint64>(chunk.size()))
            throw SaveFailed(file, errno);
        downloaded += static_cast<long long>(chunk.size());
        if (total > 0) {
            int percent = static_cast<int>(downloaded * 100 / total);
            dialog->bar()->setValue(percent);
            dialog->percent_label()->setText(QString::number(percent) + QLatin1Char('%'));
            dialog->status_label()->setText(file_name + QStringLiteral(" (") + qs(megabytes(downloaded)) +
                                            QStringLiteral(" / ") + qs(megabytes(total)) + QLatin1Char(')'));
        }
        process_events();
    };

    common::HttpRequest request;
    request.url = url;
    request.timeout_seconds = DOWNLOAD_TIMEOUT_SECONDS;
    request.https_only = true;
    request.same_origin_redirects = product_origin_only;
    // The sizes shown must be those of the file, not of a compressed transfer.
    request.headers = {{"Accept-Encoding", "identity"}};
    request.on_data = [&](const common::HttpResponse& head, std::string_view data) {
        if (!dialog)
            open(head);
        pending.append(data);
        size_t used = 0;
        for (; pending.size() - used >= DOWNLOAD_CHUNK_SIZE; used += DOWNLOAD_CHUNK_SIZE)
            take_chunk(std::string_view(pending).substr(used, DOWNLOAD_CHUNK_SIZE));
        pending.erase(0, used);
    };

    auto discard = [&] {
        // hide(), not close(): closing goes through reject(), which only marks a cancel.
        if (dialog)
            dialog->hide();
        file.close();
        fs::remove(target, ec);
    };
    try {
        common::HttpResponse response = common::http_send(request);
        if (!dialog)
            open(response);
        if (!pending.empty())
            take_chunk(pending);
        if (!file.flush())
            throw SaveFailed(file, errno);
        file.close();
        if (file.error() != QFileDevice::NoError)
            throw SaveFailed(file, errno);
        dialog->percent_label()->setText(QStringLiteral("100%"));
        dialog->bar()->setValue(100);
        dialog->hide();
        return true;
    } catch (const DownloadCancelled&) {
        discard();
        return false;
    } catch (const UntrustedOrigin& origin) {
        discard();
        refuse_origin(origin.url);
        return false;
    } catch (const SaveFailed& error) {
        log(std::string("파일 저장 중 오류: ") + error.what());
        discard();
        show_message(
            QMessageBox::Critical, QStringLiteral("저장 실패"),
            QStringLiteral("파일 저장 중 오류가 발생했습니다.\n\n") + QString::fromStdString(failure_text(error)));
        return false;
    } catch (const std::exception& error) {
        log(std::string("다운로드 요청 실패: ") + error.what());
        discard();
        show_message(QMessageBox::Critical, QStringLiteral("다운로드 실패"),
                     QStringLiteral("업데이트 파일을 받아올 수 없습니다.\n\n") + download_failure_text(error));
        return false;
    }
}

void Vantrel::refuse_installer(const std::string& reason, const QString& text) {
    log("설치 파일 확인 실패: " + reason);
    show_message(QMessageBox::Critical, QStringLiteral("설치 파일 확인 실패"), text);
}

bool Vantrel::origin_is_trusted(const VersionInfo& info) {
    if (!info.sha256.empty()) {
        if (is_sha256_hex(info.sha256))
            return true;
        refuse_installer("SHA-256 값이 올바르지 않습니다: " + info.sha256,
                         QStringLiteral("서버가 알려 준 SHA-256 값이 올바르지 않아 설치 파일을 확인할 수 "
                                        "없습니다.\n업데이트를 중단합니다."));
        return false;
    }
    if (is_product_address(info.download_url))
        return true;
    refuse_origin(info.download_url);
    return false;
}

void Vantrel::refuse_origin(const std::string& url) {
    refuse_installer("출처를 확인할 수 없는 다운로드 주소: " + url,
                     QStringLiteral("설치 파일의 출처를 확인할 수 없어 업데이트를 중단합니다.\n\n다운로드 주소: ") + qs(url));
}

bool Vantrel::download_matches(const VersionInfo& info, const fs::path& file) {
    if (info.sha256.empty())
        return true;
    std::string actual;
    try {
        actual = common::sha256_file_hex(file);
    } catch (const std::exception& error) {
        actual = error.what();
    }
    if (actual == common::ascii_lower(info.sha256))
        return true;
    std::error_code ec;
    fs::remove(file, ec);
    refuse_installer("SHA-256 불일치 (기대 " + common::ascii_lower(info.sha256) + ", 받은 파일 " + actual + ")",
                     QStringLiteral("받은 설치 파일이 서버가 알려 준 SHA-256 값과 다릅니다.\n설치 파일을 삭제하고 "
                                    "업데이트를 중단합니다."));
    return false;
}

int Vantrel::execute_setup_and_exit() {
    if (!m_main_exe.empty())
        log("main exe hint: " + m_main_exe);
    try {
        platform::make_executable(m_setup_file_path);
        // Started as a program of its own, never through a command interpreter.
        QProcess process;
        process.setProgram(qs(m_setup_file_path.string()));
        process.setArguments({});
        if (!process.startDetached())
            throw RuntimeError(process.errorString().toStdString(),
                               "파일이 손상되었거나 이 컴퓨터에서 실행할 수 없는 프로그램입니다.");
        return 0;
    } catch (const std::exception& error) {
        log(std::string("설치 파일 실행 중 오류 발생: ") + error.what());
        show_message(
            QMessageBox::Critical, QStringLiteral("설치 실패"),
            QStringLiteral("설치 파일을 실행할 수 없습니다.\n\n") + QString::fromStdString(failure_text(error)));
        return 0;
    }
}

int Vantrel::update_program() {
    VersionInfo info = get_latest_version();
    if (info.latest_version.empty()) {
        log("최신 버전 정보를 가져올 수 없습니다.");
        return 0;
    }
    if (info.download_url.empty()) {
        log("다운로드 URL이 없습니다.");
        return 0;
    }
    const bool forced = info.force_update || is_force_required(info.minimum_supported_version);
    if (!forced && !is_update_needed(info.latest_version)) {
        show_message(QMessageBox::Information, QStringLiteral("업데이트 확인"),
                     QStringLiteral("현재 최신 버전입니다. (v") + qs(m_current_version) + QLatin1Char(')'));
        return 0;
    }

    bool ready = false;
    try {
        m_setup_file_path = get_setup_file_path(installer_name(info.latest_version));
        ready = origin_is_trusted(info) && download_file(info.download_url, m_setup_file_path, info.sha256.empty()) &&
                download_matches(info, m_setup_file_path);
        // Whatever lies under the installer's name now was not checked: it must not stay.
        std::error_code ec;
        if (!ready)
            fs::remove(m_setup_file_path, ec);
    } catch (const OSError& error) {
        log(std::string("파일 저장 중 오류: ") + error.what());
        show_message(
            QMessageBox::Critical, QStringLiteral("저장 실패"),
            QStringLiteral("파일 저장 중 오류가 발생했습니다.\n\n") + QString::fromStdString(failure_text(error)));
    }
    if (ready)
        return execute_setup_and_exit();
    if (forced) {
        log("강제 업데이트 다운로드가 취소되었습니다. 앱을 종료합니다.");
        return 1;
    }
    return 0;
}

}  // namespace ovra::updater
