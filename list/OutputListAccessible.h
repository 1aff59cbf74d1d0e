// SPDX-License-Identifier: MIT
#pragma once

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHash>

#include <vector>

namespace wrenlow {

class OutputList;

// The output list as assistive technology sees it: a list whose items read the entries' exact
// texts, and nothing else. Item interfaces are made only when asked for, and only the most recently made are
// kept, so that a million listed lines never cost a million interfaces.
class OutputListAccessible : public QAccessibleWidget {
public:
    explicit OutputListAccessible(OutputList* list);
    ~OutputListAccessible() override;

    // Makes every OutputList answer with this interface; safe to call more than once.
    static void installFactory();

    // Tells assistive technology that `row`, the newest, was added. The toolkit's bridge sends
    // the list's count of children as the new child's index; while it does, the count is the
    // row's own index, so that the event names the row it is about.
    static void announceRow(OutputList* list, int row);

    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;

private:
    OutputList* list() const;
    int itemCount() const;

    mutable QHash<int, QAccessible::Id> m_items;
    // Rows in the order their interfaces were made; the oldest goes first when it is full.
    mutable std::vector<int> m_made;
    mutable std::size_t m_oldest = 0;
    int m_heldCount = -1;
};

} // namespace wrenlow
