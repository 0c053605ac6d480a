#include "app/support/external_browser.h"

#include <cstdlib>
#include <filesystem>

#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include "app/common/text.h"

namespace ovra::support::external_browser {

std::string resolve_chrome_executable(const ChromeLookup& lookup) {
    auto getenv = lookup.getenv ? lookup.getenv : [](const std::string& name) {
        const char* value = std::getenv(name.c_str());
        return std::string(value ? value : "");
    };
    auto which = lookup.which ? lookup.which : [](const std::string& program) {
        return QStandardPaths::findExecutable(QString::fromStdString(program)).toStdString();
    };
    auto exists = lookup.exists ? lookup.exists : [](const std::string& path) {
        return QFileInfo::exists(QString::fromStdString(path));
    };
    for (const char* program : {"chrome", "chrome.exe"}) {
        std::string found = which(program);
        if (!found.empty() && exists(found))
            return found;
    }
    for (const char* variable : {"LOCALAPPDATA", "PROGRAMFILES", "PROGRAMFILES(X86)"}) {
        std::string base = getenv(variable);
        if (base.empty())
            continue;
        std::string candidate =
            (std::filesystem::path(base) / "Google" / "Chrome" / "Application" / "chrome.exe").string();
        if (exists(candidate))
            return candidate;
    }
    return "";
}

std::optional<QString> web_address(const std::string& url) {
    const std::string address = common::strip(url);
    if (address.empty())
        return std::nullopt;
    // Only web addresses leave the program: no local files, no custom schemes, and never a
    // text a browser could take for one of its options.
    const QUrl parsed(QString::fromStdString(address), QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    if (!parsed.isValid() || (scheme != QStringLiteral("http") && scheme != QStringLiteral("https")) ||
        parsed.host().isEmpty() || address.front() == '-')
        return std::nullopt;
    return parsed.toString(QUrl::FullyEncoded);
}

bool open_external_url(const std::string& url, std::string chrome_path, const UrlOpeners& openers) {
    const std::optional<QString> address = web_address(url);
    if (!address)
        return false;
    auto start_detached =
        openers.start_detached ? openers.start_detached : [](const QString& program, const QStringList& arguments) {
            return QProcess::startDetached(program, arguments);
        };
    auto open_with_desktop = openers.open_with_desktop ? openers.open_with_desktop : [](const QString& target) {
        return QDesktopServices::openUrl(QUrl(target));
    };
    if (chrome_path.empty())
        chrome_path = resolve_chrome_executable();
    const QString& text = *address;
    if (!chrome_path.empty() &&
        start_detached(QString::fromStdString(chrome_path), {QStringLiteral("--new-window"), text}))
        return true;
    return open_with_desktop(text);
}

}  // namespace ovra::support::external_browser
