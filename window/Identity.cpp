// SPDX-License-Identifier: MIT
#include "Identity.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QGuiApplication>
#include <QIcon>
#include <QWidget>

namespace wrenlow {

namespace {

QString windowClass;

// A plain top-level widget is a "filler" to screen readers; a frame is what they announce as a
// window, by its caption.
QAccessibleInterface* frameForWindow(const QString& key, QObject* object)
{
    if (key != windowClass || !object->isWidgetType())
        return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    return widget->isWindow() ? new QAccessibleWidget(widget, QAccessible::Window) : nullptr;
}

} // namespace

void Identity::apply(QWidget& window)
{
    window.setWindowIcon(QIcon(kIconResource.toString()));
    if (windowClass.isEmpty()) {
        windowClass = QString::fromLatin1(window.metaObject()->className());
        QAccessible::installFactory(frameForWindow);
        QGuiApplication::setDesktopFileName(kDesktopFileName.toString());
    }
}

} // namespace wrenlow
