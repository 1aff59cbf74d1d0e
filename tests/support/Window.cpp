// SPDX-License-Identifier: MIT
#include "Window.h"

#include "OutputList.h"
#include "frmWrenlow.h"

#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

namespace wrenlow::test {

namespace {

template<typename T>
T* child(const QWidget& parent, QStringView name)
{
    return parent.findChild<T*>(name.toString());
}

} // namespace

Window::Window() : Window(std::make_unique<frmWrenlow>()) {}

Window::Window(std::shared_ptr<DatagramEngine> engine) : Window(std::make_unique<frmWrenlow>(std::move(engine))) {}

Window::Window(std::unique_ptr<frmWrenlow> made)
    : form(std::move(made)), lstOutput(child<OutputList>(*form, u"lstOutput")),
      txtLocalHost(child<QLineEdit>(*form, u"txtLocalHost")),
      txtLocalPort(child<QLineEdit>(*form, u"txtLocalPort")),
      txtRemoteHost(child<QLineEdit>(*form, u"txtRemoteHost")),
      txtRemotePort(child<QLineEdit>(*form, u"txtRemotePort")), txtSend(child<QLineEdit>(*form, u"txtSend")),
      cmdSend(child<QPushButton>(*form, u"cmdSend"))
{
}

Window::~Window() = default;

bool Window::controlsFound() const
{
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
    box->setText(text);
}

void Window::pressSend()
{
    QTest::mouseClick(cmdSend, Qt::LeftButton);
}

void Window::press(const QString& host, const QString& port, const QString& message)
{
    txtRemoteHost->setText(host);
    txtRemotePort->setText(port);
    txtSend->setText(message);
    pressSend();
}

} // namespace wrenlow::test
