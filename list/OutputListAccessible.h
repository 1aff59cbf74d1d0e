// SPDX-License-Identifier: MIT
#pragma once

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>

#include <vector>

namespace wrenlow {

class OutputList;

// The output list as assistive technology sees it: a list whose items are the rows in view,
// each reading its entry's exact text and nothing else. A screen reader walks every child of
// what is on screen and searches a list's children for a focused one, several calls a child:
// had every line been a child, presenting one row would have cost what the whole list holds.
// Item interfaces are made only when asked for, and only the most recently made are kept.
class OutputListAccessible : public QAccessibleWidget {
public:
    explicit OutputListAccessible(OutputList* list);
    ~OutputListAccessible() override;

    // Makes every OutputList answer with this interface; safe to call more than once.
    static void installFactory();

    // Tells assistive technology which rows left the view and which came into it since it was
    // last told: at most a view's worth of events, however many lines passed meanwhile. The
    // newest row comes last.
    static void viewChanged(OutputList* list);
    // What the row's item says, its name and then its description, in one text.
    static QString rowWords(OutputList* list, qsizetype row);
    // Tells it that the selected row is `row` (-1: none) instead of `before`.
    static void selectionMoved(OutputList* list, qsizetype before, qsizetype row);

    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;

private:
    OutputList* list() const;
    qsizetype topRow() const;
    int rowsInView() const;
    QAccessibleInterface* row(qsizetype row) const;
    QAccessibleInterface* madeRow(qsizetype row) const;
    void tellView();

    mutable QHash<qsizetype, QAccessible::Id> m_items;
    // Rows in the order their interfaces were made; the oldest goes first when it is full.
    mutable std::vector<qsizetype> m_made;
    mutable std::size_t m_oldest = 0;
    // The toolkit's bridge sends the count of children as a new child's index; while a row is
    // told, the count is that row's own index, so that the event names the row it is about.
    int m_heldCount = -1;
    // The rows [m_toldTop, m_toldEnd) assistive technology was last told are the children.
    qsizetype m_toldTop = 0;
    qsizetype m_toldEnd = 0;
};

} // namespace wrenlow
