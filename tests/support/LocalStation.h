// SPDX-License-Identifier: MIT
#pragma once

#include "DatagramSocket.h"
#include "Failure.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace wrenlow::test {

// A socket bound to 1002 that sends to port 1001 and keeps what it receives and the errors it
// reports.
struct LocalStation {
    struct Report {
        std::int16_t number = 0;
        std::int32_t scode = 0;
        QString description;
    };

    DatagramSocket socket;
    std::vector<QString> received; // each as host[port]text
    std::vector<Report> errors;

    LocalStation()
    {
        QObject::connect(&socket, &DatagramSocket::DataArrival, &socket, [this](std::int32_t) {
            QString text;
            socket.GetData(text);
            received.push_back(socket.RemoteHostIP() + u'[' + QString::number(socket.RemotePort()) + u']' + text);
        });
        QObject::connect(&socket, &DatagramSocket::Error, &socket,
                         [this](std::int16_t number, QString& description, std::int32_t scode, const QString&,
                                const QString&, std::int32_t, bool& cancel) {
                             errors.push_back({number, scode, description});
                             cancel = true;
                         });
        socket.Bind(QStringLiteral("1002"));
        socket.setRemotePort(1001);
    }

    // The failure SendData threw, if any.
    std::optional<Failure> send(const QString& host, const QString& text)
    {
        socket.setRemoteHost(host);
        try {
            socket.SendData(text);
        } catch (const Failure& f) {
            return f;
        }
        return std::nullopt;
    }
};

} // namespace wrenlow::test
