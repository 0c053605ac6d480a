#include "app/page_host/unreachable_panel.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <cstdlib>

namespace ovra::page_host {

namespace {

constexpr int kTimedOut = 7;  // the web engine's "timed out" code

}  // namespace

UnreachablePanel::UnreachablePanel(QWebEngineView* view, QBoxLayout* layout, const QString& message,
                                   std::function<void()> retry)
    : QWidget(view->parentWidget()), m_view(view), m_on_retry(std::move(retry)) {
    setObjectName(QStringLiteral("unreachablePanel"));
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(32, 32, 32, 32);
    box->addStretch(1);
    m_message = new QLabel(message, this);
    m_message->setObjectName(QStringLiteral("unreachableMessage"));
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    m_message->setTextFormat(Qt::PlainText);
    m_message->setStyleSheet(QStringLiteral("font-size:15px; line-height:150%;"));
    box->addWidget(m_message);
    m_retry = new QPushButton(QStringLiteral("다시 시도"), this);
    m_retry->setObjectName(QStringLiteral("unreachableRetry"));
    m_retry->setDefault(true);
    box->addSpacing(16);
    box->addWidget(m_retry, 0, Qt::AlignHCenter);
    box->addStretch(1);
    hide();
    layout->addWidget(this, 1);

    connect(m_retry, &QPushButton::clicked, this, [this] {
        hide();
        m_view->show();
        if (m_on_retry)
            m_on_retry();
    });
    // The page may be replaced after construction; follow the one the view shows.
    const auto watch = [this](QWebEnginePage* page) {
        if (page != nullptr)
            connect(page, &QWebEnginePage::loadingChanged, this, &UnreachablePanel::_on_loading_changed,
                    Qt::UniqueConnection);
    };
    watch(view->page());
    connect(view, &QWebEngineView::loadStarted, this, [this, watch] { watch(m_view->page()); });
}

bool UnreachablePanel::unreachable(const QWebEngineLoadingInfo& info) {
    if (info.status() != QWebEngineLoadingInfo::LoadFailedStatus)
        return false;
    switch (info.errorDomain()) {
        case QWebEngineLoadingInfo::ConnectionErrorDomain:
        case QWebEngineLoadingInfo::DnsErrorDomain:
            return true;
        case QWebEngineLoadingInfo::InternalErrorDomain:
            return std::abs(info.errorCode()) == kTimedOut;
        default:
            return false;
    }
}

void UnreachablePanel::_on_loading_changed(const QWebEngineLoadingInfo& info) {
    if (unreachable(info)) {
        m_view->hide();
        show();
        m_retry->setFocus();
        emit offered();
    } else if (info.status() == QWebEngineLoadingInfo::LoadSucceededStatus && !info.isErrorPage() && !isHidden()) {
        hide();
        m_view->show();
    }
}

}  // namespace ovra::page_host
