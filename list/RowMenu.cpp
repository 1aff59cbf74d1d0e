// SPDX-License-Identifier: MIT
#include "RowMenu.h"

#include "RowView.h"

#include <QMenu>
#include <QPoint>

#include <array>
#include <utility>

namespace wrenlow {

namespace {

const std::array<std::pair<RowAction, QString>, 4>& namedActions()
{
    static const std::array<std::pair<RowAction, QString>, 4> named{{
        {RowAction::CopyLine, QStringLiteral("Copy line")},
        {RowAction::CopyBytes, QStringLiteral("Copy bytes as hex")},
        {RowAction::CopyAllLines, QStringLiteral("Copy all lines")},
        {RowAction::SaveLines, QStringLiteral("Save lines…")},
    }};
    return named;
}

QString nameOf(RowAction action)
{
    for (const auto& [named, name] : namedActions()) {
        if (named == action)
            return name;
    }
    return QString();
}

} // namespace

RowMenu::RowMenu(QWidget* list, RowView* view) : m_list(list), m_view(view) {}

QStringList RowMenu::items()
{
    QStringList names;
    for (const auto& named : namedActions())
        names += named.second;
    return names;
}

QStringList RowMenu::offered(bool keepsBytes)
{
    QStringList names = items();
    if (!keepsBytes)
        names.removeOne(nameOf(RowAction::CopyBytes));
    return names;
}

std::optional<RowAction> RowMenu::actionNamed(const QString& name)
{
    for (const auto& [action, named] : namedActions()) {
        if (named == name)
            return action;
    }
    return std::nullopt;
}

QMenu* RowMenu::popup(qsizetype row, const QStringList& offered, const QPoint& globalPos)
{
    // A new menu each time: it is for this row, and goes once closed.
    auto* menu = new QMenu(m_list);
    menu->setObjectName(QStringLiteral("lstOutputMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Every row has the same items in the same places, so that a hand used to them never lands
    // on another; those the row cannot do are greyed.
    for (const QString& name : items()) {
        QAction* action = menu->addAction(name);
        action->setEnabled(offered.contains(name));
        connect(action, &QAction::triggered, this, [this, row, name] { Q_EMIT chosen(row, name); });
    }
    m_view->updateRow(m_row);
    m_row = row;
    m_view->updateRow(row);
    connect(menu, &QMenu::aboutToHide, this, [this, row] {
        if (m_row == row) {
            m_row = -1;
            m_view->updateRow(row);
            // The lines listed while it was open show now, if the view follows the end.
            m_view->sync();
        }
    });
    menu->popup(globalPos);
    return menu;
}

} // namespace wrenlow
