// SPDX-License-Identifier: MIT
// DatagramSocket's error dispatch: reports read off the kernel's error queue, kept only when
// they are about datagrams this socket sent, and every error raised as the Error event, shown
// when no handler cancels it.
#include "DatagramSocket.h"
#include "SocketPrivate.h"

#include "ErrorDispatch.h"
#include "ErrorText.h"

#include <QCoreApplication>
#include <QPointer>

#include <linux/errqueue.h>

namespace wrenlow {

// The quote read must hold all of what a report's claim compares.
static_assert(QueuedError::kQuoteRoom >= RecentDestinations::kQuoted6
              && QueuedError::kQuoteRoom >= RecentDestinations::kQuoted4);

int DatagramSocket::drainErrorQueue(int limit)
{
    int drained = 0;
    const auto now = d->timing.now();
    while (drained < limit) {
        QueuedError queued;
        if (d->engine->readQueuedError(d->fd, queued) != 0)
            break;
        ++drained;
        RecentDestinations::Report report;
        report.tooBig = queued.error == EMSGSIZE;
        // Only a report from the network can be forged; the kernel's own quote nothing.
        report.local = queued.origin != SO_EE_ORIGIN_ICMP && queued.origin != SO_EE_ORIGIN_ICMP6;
        report.quote = QByteArrayView(queued.quote.data(), static_cast<qsizetype>(queued.quoted));
        if (!d->recent.claim(queued.destination, report, now)) {
            ++d->ignoredReports;
            continue;
        }
        reportLater(queued.error != 0 ? queued.error : EIO, queuedErrorText(queued));
    }
    return drained;
}

void DatagramSocket::reportLater(std::int32_t number, const QString& description)
{
    // Closing: no handler will see it any more, and the list is gone.
    if (d->closing) {
        toStandardError(description);
        return;
    }
    d->pendingErrors.push_back({number, description});
    if (d->errorFlushPosted)
        return;
    d->errorFlushPosted = true;
    QMetaObject::invokeMethod(
        this, [this] { emitPendingErrors(); }, Qt::QueuedConnection);
}

void DatagramSocket::emitPendingErrors()
{
    d->errorFlushPosted = false;
    QPointer<DatagramSocket> alive(this);
    while (alive && !d->pendingErrors.empty()) {
        PendingError e = std::move(d->pendingErrors.front());
        d->pendingErrors.pop_front();
        raiseError(e.number, std::move(e.description));
    }
}

void DatagramSocket::raiseError(std::int32_t number, QString description)
{
    bool cancelDisplay = false;
    const QString shown = description;
    Q_EMIT Error(static_cast<std::int16_t>(number), description, number, objectName(), QString(), 0, cancelDisplay);
    if (cancelDisplay)
        return;
    if (d->display)
        d->display(shown);
    else
        toStandardError(shown);
}

void DatagramSocket::toStandardError(const QString& description)
{
    qWarning("%s: %s", qUtf8Printable(QCoreApplication::applicationName()), qUtf8Printable(description));
}

void DatagramSocket::setErrorDisplay(ErrorDisplay display)
{
    d->display = std::move(display);
}

} // namespace wrenlow
