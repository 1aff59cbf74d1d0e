// SPDX-License-Identifier: MIT
#include "CommandLine.h"
#include "ProgramStart.h"
#include "frmWrenlow.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    if (const int status = wrenlow::readCommandLine(argc, argv, WRENLOW_VERSION); status >= 0)
        return status;
    if (wrenlow::lacksGraphicalSession(argc, argv))
        return 1;
    wrenlow::prepareProgram();
    // The toolkit loads plugins the user names: the right to bind low ports must be gone first.
    wrenlow::PortClaim port = wrenlow::frmWrenlow::claimLocalPort();
    if (!port.capabilityDropped())
        return 1;
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Wrenlow"));
    wrenlow::frmWrenlow window(std::move(port));
    window.show();
    return app.exec();
}
