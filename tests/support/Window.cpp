// SPDX-License-Identifier: MIT
#include "Window.h"

#include "OutputList.h"
#include "frmWrenlow.h"

#include <QAction>
#include <QApplication>
#include <QHelpEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTextDocumentFragment>
#include <QWindow>
#include <QToolTip>

namespace wrenlow::test {

namespace {

// Searches the form's whole tree of children by object name and type together, so a control that
// was renamed or changed class gives null, which controlsFound() reports.
template<typename T>
T* child(const QWidget& parent, QStringView name)
{
    return parent.findChild<T*>(name.toString());
}

// A row is on the screen only from the frame after it was listed: until then the list takes a
// point on it for empty room, as it should, since the user cannot see the row yet.
bool rowShown(const OutputList& list, qsizetype row)
{
    // qWaitFor keeps events running, so the frame that shows the row can be painted meanwhile. The
    // rectangle is asked for afresh at each try, since the row may move; after 5 seconds the
    // answer is false.
    return QTest::qWaitFor([&] { return list.rowAt(list.rowRect(row).center()) == row; }, 5000);
}

} // namespace

Window::Window() : Window(std::make_unique<frmWrenlow>()) {}

Window::Window(std::shared_ptr<DatagramEngine> engine) : Window(std::make_unique<frmWrenlow>(std::move(engine))) {}

// Members are initialised in the order Window.h declares them, so `form` must stay first there:
// each lookup dereferences it. The control pointers own nothing and die with the form.
Window::Window(std::unique_ptr<frmWrenlow> made)
    : form(std::move(made)), lstOutput(child<OutputList>(*form, u"lstOutput")),
      txtLocalHost(child<QLineEdit>(*form, u"txtLocalHost")), txtLocalPort(child<QLineEdit>(*form, u"txtLocalPort")),
      txtRemoteHost(child<QLineEdit>(*form, u"txtRemoteHost")),
      txtRemotePort(child<QLineEdit>(*form, u"txtRemotePort")), txtSend(child<QLineEdit>(*form, u"txtSend")),
      cmdSend(child<QPushButton>(*form, u"cmdSend"))
{
}

// Defined here because deleting the form needs the complete frmWrenlow, which Window.h only
// declares.
Window::~Window() = default;

bool Window::controlsFound() const
{
    // Check this before using the other methods, which dereference these pointers untested.
    return lstOutput && txtLocalHost && txtLocalPort && txtRemoteHost && txtRemotePort && txtSend && cmdSend;
}

bool Window::show()
{
    form->show();
    return QTest::qWaitForWindowActive(form.get());
}

QStringList Window::lines() const
{
    QStringList all;
    for (qsizetype i = 0; i < lstOutput->count(); ++i)
        all << lstOutput->line(i);
    return all;
}

QStringList Window::rowMenu(qsizetype row, const QString& choose, QStringList* greyed) const
{
    // Through the window, as the system delivers a click: that is where the toolkit makes a
    // context menu event of it.
    if (!rowShown(*lstOutput, row))
        return {};
    QWidget* top = lstOutput->window();
    // The click goes to the top window's handle, so the point must be in that window's
    // coordinates, not the list's.
    const QPoint at = lstOutput->mapTo(top, lstOutput->rowRect(row).center());
    QTest::mouseClick(top->windowHandle(), Qt::RightButton, Qt::NoModifier, at);
    QMenu* menu = nullptr;
    const bool opened = QTest::qWaitFor(
        [&] {
            menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            return menu != nullptr && menu->isVisible();
        },
        5000);
    if (!opened || menu == nullptr)
        return {};
    QStringList words;
    QAction* chosen = nullptr;
    for (QAction* action : menu->actions()) {
        words << action->text();
        // Appends to the caller's list without clearing it, so a list used for two calls holds the
        // words of both.
        if (!action->isEnabled() && greyed != nullptr)
            *greyed << action->text();
        if (action->text() == choose)
            chosen = action;
    }
    // Triggering a disabled action does nothing, so choosing a greyed item has no effect, yet the
    // words still come back.
    if (chosen != nullptr)
        chosen->trigger();
    menu->close();
    return words;
}

QStringList Window::toolTipOf(qsizetype row) const
{
    QToolTip::hideText();
    if (!rowShown(*lstOutput, row))
        return {};
    const QPoint at = lstOutput->rowRect(row).center();
    QHelpEvent help(QEvent::ToolTip, at, lstOutput->mapToGlobal(at));
    QApplication::sendEvent(lstOutput, &help);
    if (!QTest::qWaitFor([] { return QToolTip::isVisible(); }, 5000))
        return {};
    // The tip is read as HTML and split by line: "a<br>b" gives "a" and "b".
    return QTextDocumentFragment::fromHtml(QToolTip::text()).toPlainText().split(u'\n');
}

QMessageBox* Window::warning() const
{
    return form->findChild<QMessageBox*>(QStringLiteral("sendWarning"));
}

QString Window::warningText() const
{
    const QMessageBox* box = warning();
    return box != nullptr && box->isVisible() ? box->text() : QString();
}

void Window::type(QLineEdit* box, const QString& text)
{
    // Replaces the whole text and emits textChanged, but not textEdited as typing would.
    box->setText(text);
}

void Window::pressSend()
{
    QTest::mouseClick(cmdSend, Qt::LeftButton);
}

void Window::press(const QString& host, const QString& port, const QString& message)
{
    // All three boxes are filled before the click; the local host and port keep what they hold.
    txtRemoteHost->setText(host);
    txtRemotePort->setText(port);
    txtSend->setText(message);
    pressSend();
}

} // namespace wrenlow::test
