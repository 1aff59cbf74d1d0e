// SPDX-License-Identifier: MIT
#include "GroupFrame.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace wrenlow {

namespace {

QAccessibleInterface* groupFor(const QString& key, QObject* object)
{
    if (key != QLatin1String(GroupFrame::staticMetaObject.className()))
        return nullptr;
    auto* frame = qobject_cast<GroupFrame*>(object);
    return frame != nullptr ? new QAccessibleWidget(frame, QAccessible::Grouping) : nullptr;
}

} // namespace

GroupFrame::GroupFrame(QWidget* parent) : QFrame(parent)
{
    static const bool installed = (QAccessible::installFactory(&groupFor), true);
    Q_UNUSED(installed);
    setFrameStyle(QFrame::Box | QFrame::Sunken);
}

} // namespace wrenlow
