#include "app/page_host/page_text_scheme.h"

#include <optional>

#include <QBuffer>
#include <QPointer>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>

namespace ovra::page_host {

namespace {

const QByteArray kScheme(PAGE_TEXT_SCHEME);

// Our pages are local files: any other initiator (none, another scheme) is refused.
bool from_local_page(const QUrl& initiator) {
    return initiator.scheme() == QStringLiteral("file");
}

class PageTextHandler : public QWebEngineUrlSchemeHandler {
public:
    PageTextHandler(const bridge::PageParcels& parcels, QObject& owner, QObject* parent)
        : QWebEngineUrlSchemeHandler(parent), m_parcels(parcels), m_owner(&owner) {}

    void requestStarted(QWebEngineUrlRequestJob* job) override {
        if (!m_owner || job->requestMethod() != QByteArrayLiteral("GET") || !from_local_page(job->initiator())) {
            job->fail(QWebEngineUrlRequestJob::RequestDenied);
            return;
        }
        const QString ticket = job->requestUrl().path();
        bridge::PageDesk* desk = m_parcels.desk_holding(ticket);
        const std::optional<QString> text = desk == nullptr ? std::nullopt : desk->take_handout(ticket);
        if (!text) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        auto* body = new QBuffer(job);
        body->setData(text->toUtf8());
        body->open(QIODevice::ReadOnly);
        job->reply(QByteArrayLiteral("application/json"), body);
    }

private:
    const bridge::PageParcels& m_parcels;
    QPointer<QObject> m_owner;  // of the parcels: a request after it has gone finds nothing
};

// A page reaches only the tickets of its own desk: another page's ticket is refused before the
// handler hands it out.
class OwnTicketsOnly : public QWebEngineUrlRequestInterceptor {
public:
    OwnTicketsOnly(bridge::PageDesk& desk, QObject* parent) : QWebEngineUrlRequestInterceptor(parent), m_desk(&desk) {}

    void interceptRequest(QWebEngineUrlRequestInfo& info) override {
        const QUrl url = info.requestUrl();
        if (url.scheme().toUtf8() != kScheme)
            return;
        if (!m_desk || !m_desk->holds_handout(url.path()))
            info.block(true);
    }

private:
    QPointer<bridge::PageDesk> m_desk;
};

}  // namespace

void register_page_text_scheme() {
    if (QWebEngineUrlScheme::schemeByName(kScheme).name() == kScheme)
        return;
    QWebEngineUrlScheme scheme(kScheme);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    // Local pages only; a page's request to it is checked as a cross-origin one.
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalScheme |
                    QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
}

void serve_page_texts(QWebEnginePage& page, bridge::PageDesk& desk, const bridge::PageParcels& parcels,
                      QObject& owner) {
    QWebEngineProfile* profile = page.profile();
    if (profile->urlSchemeHandler(kScheme) == nullptr)
        profile->installUrlSchemeHandler(kScheme, new PageTextHandler(parcels, owner, profile));
    page.setUrlRequestInterceptor(new OwnTicketsOnly(desk, &page));
}

}  // namespace ovra::page_host
