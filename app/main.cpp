// SPDX-License-Identifier: MIT
#include "frmWrenlow.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Wrenlow"));
    wrenlow::frmWrenlow window;
    window.show();
    return app.exec();
}
