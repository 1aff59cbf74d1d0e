// SPDX-License-Identifier: MIT
#pragma once

#include <QStringList>

#include <memory>

class QLineEdit;
class QMessageBox;
class QPushButton;

namespace wrenlow {
class DatagramEngine;
class OutputList;
class frmWrenlow;
} // namespace wrenlow

namespace wrenlow::test {

// One main window and its controls, found by their names as a user's tool would find them,
// with what a user does to it and what a user can read off it.
struct Window {
    Window();
    explicit Window(std::shared_ptr<DatagramEngine> engine);
    explicit Window(std::unique_ptr<frmWrenlow> made);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    bool controlsFound() const;
    // Shows the window; true once it is the active window.
    bool show();

    QStringList lines() const;
    // A right click on the row, as the user gives it: the words of the menu it opens, and with
    // `choose` the one picked from it (none: the menu is closed again). `greyed` gets the words
    // of the items that cannot be picked.
    QStringList rowMenu(qsizetype row, const QString& choose = QString(), QStringList* greyed = nullptr) const;
    // The row's tool tip as the user reads it, one entry a line; empty when none shows.
    QStringList toolTipOf(qsizetype row) const;
    QMessageBox* warning() const;
    // The words of the send warning while it is on screen, else empty.
    QString warningText() const;

    // As the user leaves a box before pressing Send: only the text counts, not how it was typed.
    static void type(QLineEdit* box, const QString& text);
    void pressSend();
    // Fills the remote host, the remote port and the text, then presses Send.
    void press(const QString& host, const QString& port, const QString& message);

    std::unique_ptr<frmWrenlow> form;
    OutputList* lstOutput;
    QLineEdit* txtLocalHost;
    QLineEdit* txtLocalPort;
    QLineEdit* txtRemoteHost;
    QLineEdit* txtRemotePort;
    QLineEdit* txtSend;
    QPushButton* cmdSend;
};

} // namespace wrenlow::test
