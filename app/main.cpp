// SPDX-License-Identifier: MIT
#include "ProgramStart.h"
#include "frmWrenlow.h"

#include <QApplication>

// Refuses to start without a graphical session, prepares the process before Qt starts, then shows
// one window until its event loop ends.
int main(int argc, char* argv[])
{
    if (wrenlow::lacksGraphicalSession(argc, argv))
        return 1;
    wrenlow::prepareProgram();
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Wrenlow"));
    wrenlow::frmWrenlow window;
    window.show();
    return app.exec();
}
