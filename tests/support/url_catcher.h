#pragma once
// Stands in for the desktop's URL opener (QDesktopServices::setUrlHandler).

#include <vector>

#include <QObject>
#include <QUrl>

namespace ovra::testing {

class UrlCatcher : public QObject {
    Q_OBJECT
public:
    std::vector<QUrl> urls;
public slots:
    void open(const QUrl& url);
};

}  // namespace ovra::testing
