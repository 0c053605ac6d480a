#include "app/platform/system_browser.h"

#include <QFileInfo>
#include <QStandardPaths>

namespace ovra::platform {

std::string resolve_chromium_exe() {
    for (const char* name : {"chromium", "chromium-browser", "google-chrome", "google-chrome-stable", "microsoft-edge",
                             "naver-whale", "chrome.exe", "msedge.exe", "whale.exe"}) {
        const QString found = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!found.isEmpty() && QFileInfo(found).isExecutable())
            return found.toStdString();
    }
    return {};
}

}  // namespace ovra::platform
