// SPDX-License-Identifier: MIT
// DatagramSocket's error dispatch: reports read off the kernel's error queue, kept only when
// they are about datagrams this socket sent, and every error raised as the Error event, shown
// when no handler cancels it.
#include "DatagramSocket.h"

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
    const auto now = m_timing.now();
    while (drained < limit) {
        QueuedError queued;
        if (m_engine->readQueuedError(m_fd, queued) != 0)
            break;
        ++drained;
        RecentDestinations::Report report;
        report.tooBig = queued.error == EMSGSIZE;
        // Only a report from the network can be forged; the kernel's own quote nothing.
        report.local = queued.origin != SO_EE_ORIGIN_ICMP && queued.origin != SO_EE_ORIGIN_ICMP6;
        report.quote = QByteArrayView(queued.quote.data(), static_cast<qsizetype>(queued.quoted));
        if (!m_recent.claim(queued.destination, report, now)) {
            ++m_ignoredReports;
            continue;
        }
        reportLater(queued.error != 0 ? queued.error : EIO, queuedErrorText(queued));
    }
    return drained;
}

void DatagramSocket::reportLater(std::int32_t number, const QString& description)
{
    // Closing: no handler will see it any more, and the list is gone.
    if (m_closing) {
        toStandardError(description);
        return;
    }
    m_pendingErrors.push_back({number, description});
    if (m_errorFlushPosted)
        return;
    m_errorFlushPosted = true;
    QMetaObject::invokeMethod(
        this, [this] { emitPendingErrors(); }, Qt::QueuedConnection);
}

void DatagramSocket::emitPendingErrors()
{
    m_errorFlushPosted = false;
    QPointer<DatagramSocket> alive(this);
    while (alive && !m_pendingErrors.empty()) {
        PendingError e = std::move(m_pendingErrors.front());
        m_pendingErrors.pop_front();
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
    if (m_display)
        m_display(shown);
    else
        toStandardError(shown);
}

void DatagramSocket::toStandardError(const QString& description)
{
    qWarning("%s: %s", qUtf8Printable(QCoreApplication::applicationName()), qUtf8Printable(description));
}

void DatagramSocket::setErrorDisplay(ErrorDisplay display)
{
    m_display = std::move(display);
}

} // namespace wrenlow
