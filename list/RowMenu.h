// SPDX-License-Identifier: MIT
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

class QMenu;
class QPoint;
class QWidget;

namespace wrenlow {

class RowView;

// What a row's menu item does.
enum class RowAction { CopyLine, CopyBytes, CopyAllLines, SaveLines };

// The menu a right click or the keyboard opens for a row. Its row is marked while it is open,
// and the view holds.
class RowMenu : public QObject {
    Q_OBJECT

public:
    // `view` must outlive it.
    RowMenu(QWidget* list, RowView* view);

    // The items of every row's menu, in their places.
    static QStringList items();
    // Those of them a row can do: copying bytes only where its line keeps a datagram's bytes.
    static QStringList offered(bool keepsBytes);
    static std::optional<RowAction> actionNamed(const QString& name);

    // Opens a new menu for `row` at `globalPos`, `offered` of its items enabled.
    QMenu* popup(qsizetype row, const QStringList& offered, const QPoint& globalPos);
    // The row whose menu is open, or -1.
    qsizetype row() const { return m_row; }

Q_SIGNALS:
    void chosen(qsizetype row, const QString& action);

private:
    QWidget* m_list;
    RowView* m_view;
    qsizetype m_row = -1;
};

} // namespace wrenlow
