// SPDX-License-Identifier: MIT
#include "frmWrenlow.h"

#include "ControlTable.h"
#include "DatagramSocket.h"
#include "Failure.h"
#include "FindField.h"
#include "Identity.h"
#include "LineSaver.h"
#include "OutputList.h"
#include "PeerAddress.h"
#include "SentLog.h"
#include "TrappedRun.h"
#include "Utf8Decoder.h"
#include "WholeNumber.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>
#include <QShortcut>
#include <QPushButton>
#include <QShortcut>

#include <netinet/in.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <stdexcept>

namespace wrenlow {

namespace {

// The two ends of a conversation use crossed ports: this program receives on 1002 and sends
// to 1001, so a station that talks to it listens on 1001 and answers to 1002. Two copies of
// this program converse once each user sets the remote port to 1002.
constexpr std::int32_t kLocalPort = 1002;
constexpr std::int32_t kRemotePort = 1001;

constexpr std::int16_t kStateBound = 1;

// Between the window and its warning, so the two read as separate windows.
constexpr int kWarningGap = 8;

void writeToStandardError(const QString& text)
{
    const QByteArray bytes = text.toLocal8Bit() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

} // namespace

frmWrenlow::frmWrenlow(QWidget* parent) : frmWrenlow(makePosixEngine(), parent) {}

frmWrenlow::frmWrenlow(std::shared_ptr<DatagramEngine> engine, QWidget* parent)
    : frmWrenlow(std::make_unique<DatagramSocket>(std::move(engine)), parent)
{
}

frmWrenlow::frmWrenlow(std::unique_ptr<DatagramSocket> socket, QWidget* parent)
    : frmWrenlow(std::move(socket), PortClaim(), parent)
{
}

frmWrenlow::frmWrenlow(PortClaim claim, QWidget* parent)
    : frmWrenlow(std::make_unique<DatagramSocket>(), std::move(claim), parent)
{
}

frmWrenlow::frmWrenlow(std::unique_ptr<DatagramSocket> socket, PortClaim claim, QWidget* parent)
    : QWidget(parent), m_socket(socket ? std::move(socket) : std::make_unique<DatagramSocket>())
{
    ControlTable::build(this);
    Identity::apply(*this);
    lstOutput = control<OutputList>(u"lstOutput");
    txtLocalHost = control<QLineEdit>(u"txtLocalHost");
    txtLocalPort = control<QLineEdit>(u"txtLocalPort");
    txtRemoteHost = control<QLineEdit>(u"txtRemoteHost");
    txtRemotePort = control<QLineEdit>(u"txtRemotePort");
    txtSend = control<QLineEdit>(u"txtSend");
    cmdSend = control<QPushButton>(u"cmdSend");

    m_socket->setObjectName(QStringLiteral("Socket1"));
    // Big datagrams go where the list keeps them as they are decoded, not through this thread.
    m_socket->keepBigDatagramsIn(lstOutput->datagramKeeper());
    m_socket->setErrorDisplay([this](const QString& description) { showWarning(description); });
    connect(cmdSend, &QPushButton::clicked, this, &frmWrenlow::cmdSend_Click);
    // The events carry references the socket reads back, so they must run inside its emit.
    connect(m_socket.get(), &DatagramSocket::DataArrival, this, &frmWrenlow::Socket1_DataArrival, Qt::DirectConnection);
    connect(m_socket.get(), &DatagramSocket::Error, this, &frmWrenlow::Socket1_Error, Qt::DirectConnection);
    m_sentLog = std::make_shared<SentLog>();
    m_socket->setDepartureWatch(
        [log = m_sentLog](std::uint64_t number, const PeerAddress& to) { log->departed(number, to.storage); });
    lstOutput->setSentToText([log = m_sentLog, list = lstOutput](qsizetype row) {
        const std::optional<SentLog::Departure> left = log->departureOf(row);
        if (!left)
            return QString();
        PeerAddress to;
        to.storage = left->to;
        to.length = to.storage.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        const QString address = hostText(to);
        // A line to an address names it already.
        if (list->line(row).startsWith(address + u'['))
            return QString();
        return QStringLiteral("sent to %1").arg(address);
    });
    m_saver = std::make_unique<LineSaver>(
        this, lstOutput, m_sentLog, [this] { return txtLocalHost->text(); }, static_cast<std::uint16_t>(kLocalPort));
    connect(new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_S), this), &QShortcut::activated, m_saver.get(),
            &LineSaver::ask);
    connect(lstOutput, &OutputList::saveLinesAsked, m_saver.get(), &LineSaver::ask);
    // Once the socket keeps big datagrams where the list wants them, it may receive.
    m_socket->adopt(std::move(claim));

    Form_Load();

    // Ctrl+F anywhere in the window: the field that finds lines, over the list.
    auto* findField = new FindField(lstOutput, this);
    auto* find = new QShortcut(QKeySequence::Find, this);
    connect(find, &QShortcut::activated, findField, &FindField::open);

    // The window opens on the first control in tab order that can take the focus: cmdSend, or
    // txtRemotePort when start-up left sending disabled.
    for (const ControlTable::Control* c : ControlTable::inTabOrder()) {
        auto* widget = findChild<QWidget*>(c->name.toString());
        if (widget != nullptr && widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus) != 0) {
            widget->setFocus();
            break;
        }
    }
}

frmWrenlow::~frmWrenlow() = default;

PortClaim frmWrenlow::claimLocalPort()
{
    return PortClaim::bindThenDropCapability(static_cast<std::uint16_t>(kLocalPort));
}

template<typename Control>
Control* frmWrenlow::control(QStringView name) const
{
    auto* found = findChild<Control*>(name.toString());
    if (found == nullptr)
        throw std::logic_error("the control table lacks a control the window uses");
    return found;
}

void frmWrenlow::Form_Load()
{
    TrappedRun run;
    run.step([&] { txtLocalHost->setText(Socket1().LocalIP()); });
    run.step([&] { txtLocalPort->setText(WholeNumber::toText(kLocalPort)); });
    run.step([&] { txtRemoteHost->setText(Socket1().LocalIP()); });
    run.step([&] { txtRemotePort->setText(WholeNumber::toText(kRemotePort)); });
    run.step([&] { Socket1().setRemoteHost(txtRemoteHost->text()); });
    run.step([&] { Socket1().setRemotePort(portIn(*txtRemotePort)); });
    if (run.condition([&] {
            const std::int16_t state = Socket1().State();
            return state != kStateBound;
        }))
        run.step([&] { Socket1().Bind(txtLocalPort->text()); });
    run.step([&] { txtSend->setEnabled(!run.error().holdsError()); });
    run.step([&] { cmdSend->setEnabled(!run.error().holdsError()); });
    if (run.condition([&] { return run.error().holdsError(); })) {
        run.step([&] { lstOutput->addLine(run.error().description, LineKind::Error); });
        // A row shows only the start of a long description; the terminal gets it whole.
        run.step([&] { writeToStandardError(run.error().description); });
    }
}

// The box's own name, from its label, heads a description of what is wrong with its text.
std::int32_t frmWrenlow::portIn(const QLineEdit& box)
{
    return WholeNumber::fromText(box.text(), box.accessibleName());
}

void frmWrenlow::cmdSend_Click()
{
    atEventEdge([this] { SendText(); });
}

void frmWrenlow::SendText()
{
    Socket1().setRemotePort(portIn(*txtRemotePort));
    Socket1().setRemoteHost(txtRemoteHost->text());
    const QString text = txtSend->text();
    Socket1().SendData(text);
    const QString head =
        Socket1().RemoteHost() + QStringLiteral("[") + WholeNumber::toText(Socket1().RemotePort()) + QStringLiteral("]<<");
    // The line keeps the datagram's bytes where they read back as the text typed: not so for an
    // unpaired surrogate, which the line keeps as typed.
    const QByteArray payload = Socket1().lastSentPayload();
    const qsizetype before = lstOutput->count();
    if (Utf8Decoder::decode(payload) == text)
        lstOutput->addSentLine(head, payload);
    else
        lstOutput->addLine(head + text, LineKind::Sent);
    const qsizetype line = lstOutput->count() - 1;
    if (line >= before && lstOutput->kind(line) == LineKind::Sent)
        m_sentLog->listed(line, Socket1().lastSendNumber(), head.size());
    // The user looks for what was just sent, wherever the list was scrolled to.
    lstOutput->followEnd();
    // What the warning said no longer holds once a datagram went out.
    if (m_warning != nullptr)
        m_warning->hide();
}

void frmWrenlow::Socket1_DataArrival(std::int32_t /*bytesTotal*/)
{
    atEventEdge([this] {
        TrappedRun run;
        run.step([&] { Socket1().GetData(m_received); });
        if (run.condition([&] { return run.error().holdsError(); }))
            run.step([&] { lstOutput->addLine(run.error().description, LineKind::Error); });
        else
            run.step([&] {
                // The received text is what the list keeps, as the bytes it was decoded from:
                // the list reads them back with the same decoder, and never encodes the text.
                m_receivedLine.truncate(0);
                m_receivedLine.append(Socket1().RemoteHostIP());
                m_receivedLine.append(u'[');
                WholeNumber::appendText(m_receivedLine, Socket1().RemotePort());
                m_receivedLine.append(QStringLiteral("]>>"));
                lstOutput->addReceivedLine(m_receivedLine, Socket1().lastDatagram(), Socket1().lastArrival(),
                                           Socket1().lastKeptAt());
            });
    });
}

void frmWrenlow::Socket1_Error(std::int16_t /*number*/, QString& description, std::int32_t /*scode*/,
                               const QString& /*source*/, const QString& /*helpFile*/, std::int32_t /*helpContext*/,
                               bool& cancelDisplay)
{
    atEventEdge([&] {
        cancelDisplay = true;
        lstOutput->addLine(description, LineKind::Error);
    });
}

// Nothing a handler throws may unwind into the socket's emit or Qt's event loop. A failure
// that ends an untrapped handler gets no line in the output list, so the user is told here.
template<typename Handler>
void frmWrenlow::atEventEdge(Handler&& handler)
{
    try {
        handler();
    } catch (const Failure& failure) {
        showWarning(failure.description());
    } catch (const std::exception& unexpected) {
        showWarning(QString::fromLocal8Bit(unexpected.what()));
    }
}

// One warning, reused and never modal: receiving goes on while it is open, and a burst of
// failures cannot stack up windows.
void frmWrenlow::showWarning(const QString& description)
{
    if (m_warning == nullptr) {
        m_warning =
            new QMessageBox(QMessageBox::Warning, ControlTable::kCaption.toString(), QString(), QMessageBox::Ok, this);
        m_warning->setObjectName(QStringLiteral("sendWarning"));
        // Descriptions quote what the user typed; markup in it must show as typed.
        m_warning->setTextFormat(Qt::PlainText);
        m_warning->setModal(false);
        m_warning->setWindowModality(Qt::NonModal);
    }
    m_warning->setText(description);
    // Placed before it shows, so it never flashes over the list, and again once its size is
    // final: a message box sizes itself to its text as it shows.
    placeWarning();
    m_warning->show();
    placeWarning();
    m_warning->raise();
}

// Beside the window or below it, where the screen has room, so that the warning never hides
// the list; failing that, on the side of the list with the most room.
void frmWrenlow::placeWarning()
{
    const QScreen* screen = this->screen();
    if (screen == nullptr)
        return;
    const QRect room = screen->availableGeometry();
    const QRect window = frameGeometry();
    const QRect list(lstOutput->mapToGlobal(QPoint(0, 0)), lstOutput->size());
    const QSize size = m_warning->frameGeometry().size().expandedTo(m_warning->sizeHint());

    const QPoint candidates[] = {
        {window.right() + 1 + kWarningGap, window.top()},
        {window.left(), window.bottom() + 1 + kWarningGap},
        {window.left() - kWarningGap - size.width(), window.top()},
        {window.left(), window.top() - kWarningGap - size.height()},
    };
    for (const QPoint& at : candidates) {
        if (room.contains(QRect(at, size))) {
            m_warning->move(at);
            return;
        }
    }
    // Too big for any side: below the list or above it, wherever more of it fits on the screen.
    const int below = room.bottom() - list.bottom();
    const int above = list.top() - room.top();
    const int x = std::clamp(window.left(), room.left(), std::max(room.left(), room.right() + 1 - size.width()));
    const int y = below >= above ? list.bottom() + 1 + kWarningGap : list.top() - kWarningGap - size.height();
    m_warning->move(x, y);
}

} // namespace wrenlow
