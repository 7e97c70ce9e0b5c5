/*
 * Fetches a schedule over the network and turns the outcome into exactly one ending of the target
 * snapshot's read. The request is sent with the basis's validators where they apply, and its
 * completion leads to a single decision point. There a failure is thrown and caught locally to
 * become the snapshot's error, a 304 confirms the basis, and a document goes on to the pool read.
 * In that last case the end is announced later, when the snapshot adopts the result.
 */
#include "schedule/scheduledownload.h"

#include "base/boundedrequest.h"
#include "base/config.h"
#include "base/timeouts.h"
#include "net/exception.h"
#include "net/sslerrortext.h"
#include "net/xnetworkaccessmanager.h"
#include "schedule/eventdata.h"
#include "schedule/schedulestore.h"

#include <QDateTime>
#include <QDebug>
#include <QNetworkReply>
#include <QNetworkRequest>

// The target owns the returned object. The basis is used during this call only and no pointer to
// it is kept, so it may be deleted while the download runs.
ScheduleDownload *ScheduleDownload::start(EventData *target, const EventData *basis)
{
    auto *download = new ScheduleDownload(target);
    download->request(basis);
    return download;
}

ScheduleDownload::ScheduleDownload(EventData *target) : QObject(target), _target(target) {}

void ScheduleDownload::request(const EventData *basis)
{
    auto *nam = new XNetworkAccessManager(this);
    const Config *config = Config::instance();
    // Must come before the request is built: both the request and the comparison with the basis
    // take the address from the target.
    _target->setOrigin(config->eventDataUrl(), config->eventDataDate(), false);
    QNetworkRequest request(_target->url());
    // A 304 brings no document, so a basis that failed or came from another address must not lead
    // to a conditional request.
    if (basis && !basis->error() && basis->url() == _target->url()) {
        if (!basis->etag().isEmpty())
            request.setRawHeader("If-None-Match", basis->etag());
        if (!basis->lastModified().isEmpty())
            request.setRawHeader("If-Modified-Since", basis->lastModified());
    }
    // Taken as it arrives, a bounded piece at a time, so that neither the reply's buffer nor the
    // copy out of it grows with the document; the pieces are joined in the reader's thread.
    auto *download = BoundedRequest::get(
        nam, request,
        {Timeouts::length(Timeout::ScheduleTransfer, DefaultTransferTimeoutMs), MaxDocumentSize},
        this);
    connect(download, &BoundedRequest::finished, this, [this, nam, download] {
        nam->deleteLater();
        readEventData(download);
    });
}

void ScheduleDownload::readEventData(BoundedRequest *download)
{
    qDebug() << "Reading event data...";
    try {
        if (!download)
            throw Exception(QStringLiteral("WTF?! Network reply is NULL! :O"));
        download->deleteLater();
        if (!download->succeeded() || download->outcome() == BoundedRequest::Outcome::TooLarge)
            throw Exception(failure(download));
        if (confirmsBasis(download))
            _target->confirmBasis(QDateTime::currentDateTime());
        else
            deliver(download);
    } catch (const Exception &e) {
        _target->failReading(e.message());
    }
}

bool ScheduleDownload::confirmsBasis(const BoundedRequest *download) const
{
    const QNetworkRequest &asked = download->reply()->request();
    // Without a validator in the request there is no basis that a 304 could confirm.
    return download->httpStatus() == 304 &&
           (asked.hasRawHeader("If-None-Match") || asked.hasRawHeader("If-Modified-Since"));
}

// The document is read in the pool and, once read without error, kept on disk there too.
void ScheduleDownload::deliver(BoundedRequest *download)
{
    // Validators and time are set before keptDescription() copies them, or the copy on disk would
    // lack them. If the read then fails, adopt() makes the time invalid again.
    _target->setValidators(download->reply()->rawHeader("ETag"),
                           download->reply()->rawHeader("Last-Modified"));
    _target->setFetchedAt(QDateTime::currentDateTime());
    ScheduleStore::Kept kept = _target->keptDescription();
    const QDate day = _target->day();
    // Runs in the pool thread, so it captures copies and never touches the snapshot, which may be
    // gone by then.
    _target->startReading(download->takeChunks(), [kept, day](const QByteArray &document) mutable {
        kept.document = document;
        ScheduleStore::keep(day, kept);
    });
}

QString ScheduleDownload::failure(const BoundedRequest *download)
{
    // The limit appears in plain bytes: 64 * 1024 * 1024 gives 67108864.
    if (download->outcome() == BoundedRequest::Outcome::TooLarge)
        return QStringLiteral("failed to fetch eventdata: the schedule is larger than %1 bytes")
            .arg(MaxDocumentSize);
    // For these two outcomes the text comes from the request itself; the number in brackets is
    // still the network error code.
    const bool ownVerdict = download->outcome() == BoundedRequest::Outcome::RedirectRefused ||
                            download->outcome() == BoundedRequest::Outcome::DeadlineExceeded;
    return plainReason(download) +
           QStringLiteral("failed to fetch eventdata: (%1) %2")
               .arg(int(download->networkError()))
               .arg(ownVerdict ? download->errorText() : download->networkErrorString());
}

// The refused certificate in plain words ahead of the technical text, which follows after two
// line breaks; empty for every other failure.
QString ScheduleDownload::plainReason(const BoundedRequest *download)
{
    const QList<QSslError> errors = download->sslErrors();
    if (download->networkError() != QNetworkReply::SslHandshakeFailedError || errors.isEmpty())
        return QString();
    return SslErrorText::plain(errors) + QStringLiteral("\n\n");
}

#include "moc_scheduledownload.cpp"
