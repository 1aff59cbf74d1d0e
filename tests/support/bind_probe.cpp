// SPDX-License-Identifier: MIT
// Binds port 1002 as the program does and prints what came of it: "bound", or the failure's
// description. Tests run copies of it from file systems of their own making.
#include "DatagramSocket.h"
#include "Failure.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    wrenlow::DatagramSocket socket;
    try {
        socket.Bind(QStringLiteral("1002"));
        std::fputs("bound", stdout);
    } catch (const wrenlow::Failure& failure) {
        std::fputs(failure.description().toUtf8().constData(), stdout);
    }
    return 0;
}
