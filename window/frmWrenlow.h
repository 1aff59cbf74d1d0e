// SPDX-License-Identifier: MIT
#pragma once

#include "PortClaim.h"

#include <QWidget>

#include <cstdint>
#include <memory>

class QLineEdit;
class QMessageBox;
class QPushButton;

namespace wrenlow {

class DatagramEngine;
class DatagramSocket;
class LineSaver;
class OutputList;
class SentLog;

// The one window: its controls come from ControlTable, its behaviour is the four handlers
// below, and all its state lives in the controls and in Socket1.
class frmWrenlow : public QWidget {
    Q_OBJECT

public:
    explicit frmWrenlow(QWidget* parent = nullptr);
    // Talks to the operating system through `engine`: tests hand in one that fails on demand.
    explicit frmWrenlow(std::shared_ptr<DatagramEngine> engine, QWidget* parent = nullptr);
    // Takes a socket made elsewhere (one already bound, say); start-up binds it only if it is not.
    explicit frmWrenlow(std::unique_ptr<DatagramSocket> socket, QWidget* parent = nullptr);
    // Receives on the port claimed before the application existed (claimLocalPort): start-up
    // finds the socket bound, or gives the claim's failure where it would bind.
    explicit frmWrenlow(PortClaim claim, QWidget* parent = nullptr);
    ~frmWrenlow() override;

    // Binds the local port of start-up and gives up the right to bind low ports. The program's
    // first act, before the application or any thread exists: see PortClaim.
    static PortClaim claimLocalPort();

    DatagramSocket& Socket1() const { return *m_socket; }
    // Ctrl+S and the rows' "Save lines…".
    LineSaver& lineSaver() const { return *m_saver; }

private:
    frmWrenlow(std::unique_ptr<DatagramSocket> socket, PortClaim claim, QWidget* parent);

    void Form_Load();
    void cmdSend_Click();
    void SendText();
    void Socket1_DataArrival(std::int32_t bytesTotal);
    void Socket1_Error(std::int16_t number, QString& description, std::int32_t scode, const QString& source,
                       const QString& helpFile, std::int32_t helpContext, bool& cancelDisplay);

    static std::int32_t portIn(const QLineEdit& box);

    template<typename Handler>
    void atEventEdge(Handler&& handler);
    void showWarning(const QString& description);
    void placeWarning();

    template<typename Control>
    Control* control(QStringView name) const;

    // Destroyed before the controls, so no event of the socket can reach a control being torn down.
    std::unique_ptr<DatagramSocket> m_socket;

    OutputList* lstOutput = nullptr;
    QLineEdit* txtLocalHost = nullptr;
    QLineEdit* txtLocalPort = nullptr;
    QLineEdit* txtRemoteHost = nullptr;
    QLineEdit* txtRemotePort = nullptr;
    QLineEdit* txtSend = nullptr;
    QPushButton* cmdSend = nullptr;

    QMessageBox* m_warning = nullptr;

    // Where each sent line's datagram went; a save reads it on its own thread.
    std::shared_ptr<SentLog> m_sentLog;
    // Destroyed before the list it reads, so a save under way ends first.
    std::unique_ptr<LineSaver> m_saver;

    // A received datagram's text and its line's sender part, kept between datagrams so that
    // their room is reused and a stream of them costs no allocation each.
    QString m_received;
    QString m_receivedLine;
};

} // namespace wrenlow
