// SPDX-License-Identifier: MIT
#include "OutputListAccessible.h"

#include "Failure.h"
#include "Markers.h"
#include "OutputList.h"

#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace wrenlow {

namespace {

// Enough for a screen reader to walk what is on screen and well beyond, small enough to be
// nothing beside the lines themselves.
constexpr std::size_t kKeptItems = 1024;

// Names travel to assistive technology as D-Bus strings, which a NUL would end: it shows as its
// marker, and every other character stays as it was received.
QString travelling(const QString& text)
{
    // Most text has no NUL and goes back as the same shared string, without a copy. Otherwise "a",
    // NUL, "b" becomes "a", the marker, "b".
    if (!text.contains(QChar(0)))
        return text;
    QString named;
    named.reserve(text.size() + 16);
    for (const QChar unit : text) {
        if (unit.isNull())
            appendMarker(named, 0);
        else
            named += unit;
    }
    return named;
}

// One entry of the list; it holds no text of its own and reads the line when asked. Its actions
// are those of the row's menu, so that a screen reader can copy as a mouse can.
class OutputListItem : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    // Holds just the list and a row number. That is enough because lines are neither removed nor
    // reordered, so a row number keeps meaning the same line.
    OutputListItem(OutputList* list, qsizetype row) : m_list(list), m_row(row) {}

    // The QPointer turns null when the list is destroyed, so an item that outlives its list
    // reports itself invalid instead of reaching into freed memory.
    bool isValid() const override { return m_list && m_row < m_list->count(); }
    // A row has no QObject behind it, so its interface is registered by hand in
    // OutputListAccessible::row() and has to be deleted by id.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_list ? m_list->window()->windowHandle() : nullptr; }

    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override
    {
        return m_list ? QAccessible::queryAccessibleInterface(m_list) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }

    // Answers only for the name and the description; an invalid item or another kind of text gets
    // an empty string.
    QString text(QAccessible::Text kind) const override
    {
        if (!isValid())
            return QString();
        // What the row's tool tip says beyond the text: when it came, and its bytes where the
        // text does not show them.
        if (kind == QAccessible::Description)
            return m_list->rowDescription(m_row);
        if (kind != QAccessible::Name)
            return QString();
        try {
            return travelling(m_list->line(m_row));
        } catch (const Failure& failure) {
            // A line that can't be read back is named by the reason, so the exception doesn't
            // reach the caller asking for the name.
            return failure.description();
        }
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        // The cast is needed because the caller receives a void pointer: with two base classes,
        // the action part lies at a different address from `this`.
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }
    QStringList actionNames() const override { return isValid() ? m_list->rowActions(m_row) : QStringList(); }
    QString localizedActionDescription(const QString& name) const override { return name; }
    void doAction(const QString& name) override
    {
        // The result is dropped, as this interface has no way to return it; runRowAction() itself
        // refuses names the row doesn't offer.
        if (isValid())
            m_list->runRowAction(m_row, name);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
    void setText(QAccessible::Text, const QString&) override {}

    QRect rect() const override
    {
        if (!isValid() || !inView())
            return QRect();
        // Cut to the widget, so a row 20 pixels high with 5 of them below the bottom edge reports
        // a height of 15.
        const QRect place = m_list->rowRect(m_row) & m_list->rect();
        return QRect(m_list->mapToGlobal(place.topLeft()), place.size());
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        state.readOnly = true;
        // Once the list is gone only the read-only flag is set, as everything below has to ask the
        // list.
        if (m_list) {
            // The line find selected.
            state.selectable = true;
            state.selected = m_list->foundLine() == m_row;
            state.disabled = !m_list->isEnabled();
            state.invisible = !m_list->isVisible() || !inView();
            state.offscreen = !inView();
        }
        return state;
    }

    const OutputList* list() const { return m_list; }
    qsizetype row() const { return m_row; }

private:
    // Counts from the first row in view: with top row 100 and 20 visible rows, rows 100 to 119 are
    // in view.
    bool inView() const
    {
        const qsizetype top = m_list->topRow();
        return m_row >= top && m_row < top + m_list->visibleRows();
    }

    QPointer<OutputList> m_list;
    qsizetype m_row;
};

QAccessibleInterface* makeInterface(const QString&, QObject* object)
{
    // Qt offers each object to the installed factories in turn; a null answer for other classes
    // leaves them to the next one.
    if (auto* list = qobject_cast<OutputList*>(object))
        return new OutputListAccessible(list);
    return nullptr;
}

} // namespace

// The told range starts as the rows in view now, so tellView() announces only later changes.
// m_toldEnd is worked out from m_toldTop, which therefore has to be initialized first.
OutputListAccessible::OutputListAccessible(OutputList* list)
    : QAccessibleWidget(list, QAccessible::List), m_toldTop(topRow()), m_toldEnd(m_toldTop + rowsInView())
{
}

OutputListAccessible::~OutputListAccessible()
{
    // The items were registered by hand and belong to Qt's registry, so destroying the list's
    // interface would not remove them by itself.
    for (const QAccessible::Id id : std::as_const(m_items))
        QAccessible::deleteAccessibleInterface(id);
}

void OutputListAccessible::installFactory()
{
    // A static initializer runs once, on the first call, however many lists are built; the comma
    // expression only gives it a value to store.
    static const bool installed = (QAccessible::installFactory(&makeInterface), true);
    Q_UNUSED(installed);
}

OutputList* OutputListAccessible::list() const
{
    // The cast rests on the constructor, which accepts nothing but an OutputList.
    return static_cast<OutputList*>(widget());
}

qsizetype OutputListAccessible::topRow() const
{
    // Held to the line count, so the subtraction in rowsInView() can't go below zero.
    return std::min(list()->topRow(), list()->count());
}

int OutputListAccessible::rowsInView() const
{
    // With top row 100 and 20 visible rows, 105 lines give 5 and 1000 lines give 20.
    return static_cast<int>(std::clamp<qsizetype>(list()->count() - topRow(), 0, list()->visibleRows()));
}

// The scroll bar hangs beside the list, under the list's parent, so every child is a row.
int OutputListAccessible::childCount() const
{
    // Zero or more only while tellView() is announcing a new row; otherwise -1, and the real
    // number of rows is given.
    return m_heldCount >= 0 ? m_heldCount : rowsInView();
}

QAccessibleInterface* OutputListAccessible::child(int index) const
{
    // Children are numbered from the top of the view, not from the first line: with top row 100,
    // child 3 is row 103. The same row gets a new index when the list scrolls.
    return index >= 0 && index < rowsInView() ? row(topRow() + index) : nullptr;
}

int OutputListAccessible::indexOfChild(const QAccessibleInterface* child) const
{
    const auto* item = dynamic_cast<const OutputListItem*>(child);
    // Covers a null child, a child of some other class, and a row of another list.
    if (item == nullptr || item->list() != list())
        return -1;
    const qsizetype index = item->row() - topRow();
    return index >= 0 && index < rowsInView() ? static_cast<int>(index) : -1;
}

QAccessibleInterface* OutputListAccessible::childAt(int x, int y) const
{
    const OutputList* view = list();
    const QPoint at = view->mapFromGlobal(QPoint(x, y));
    if (!view->rect().contains(at))
        return nullptr;
    // rowAt() gives -1 where there is no row, which makes the index negative and ends in the null
    // answer below.
    const qsizetype index = view->rowAt(at) - topRow();
    return index >= 0 && index < rowsInView() ? row(topRow() + index) : nullptr;
}

// Looks a row's interface up without creating one. An id that Qt's registry no longer knows is
// removed from the map, so row() can make a fresh item.
QAccessibleInterface* OutputListAccessible::madeRow(qsizetype row) const
{
    if (const auto found = m_items.constFind(row); found != m_items.cend()) {
        if (QAccessibleInterface* item = QAccessible::accessibleInterface(*found))
            return item;
        m_items.erase(found);
    }
    return nullptr;
}

// Returns the row's existing interface or makes one. m_made works as a ring: once it holds 1024
// rows, the next one takes slot 0 and m_oldest moves to 1, and after slot 1023 it wraps to 0.
// Making a row can thus delete another row's interface, so callers shouldn't hold on to the
// pointers.
QAccessibleInterface* OutputListAccessible::row(qsizetype row) const
{
    if (QAccessibleInterface* item = madeRow(row))
        return item;
    if (m_made.size() < kKeptItems) {
        m_made.push_back(row);
    } else {
        QAccessible::deleteAccessibleInterface(m_items.take(m_made[m_oldest]));
        m_made[m_oldest] = row;
        m_oldest = (m_oldest + 1) % kKeptItems;
    }
    auto* item = new OutputListItem(list(), row);
    // Registering hands the item to Qt's registry; from here on it is reached and deleted through
    // the id kept in the map.
    m_items.insert(row, QAccessible::registerAccessibleInterface(item));
    return item;
}

void OutputListAccessible::viewChanged(OutputList* list)
{
    // Checked first, because the query below would otherwise create an interface that nobody is
    // listening to.
    if (!QAccessible::isActive())
        return;
    // If the query has to create the interface, its told range already matches the view, and
    // tellView() returns without an event.
    if (auto* self = dynamic_cast<OutputListAccessible*>(QAccessible::queryAccessibleInterface(list)))
        self->tellView();
}

// Compares the range last told with the one in view, both without their end row. Going from [100,
// 120) to [103, 123), rows 100 to 102 are told as gone and 120 to 122 as new; the 17 rows in both
// ranges stay silent.
void OutputListAccessible::tellView()
{
    const qsizetype top = topRow();
    const qsizetype end = top + rowsInView();
    const qsizetype toldTop = m_toldTop;
    const qsizetype toldEnd = m_toldEnd;
    if (top == toldTop && end == toldEnd)
        return;
    // Stored before any event goes out, so a call that comes back in while listeners react finds
    // nothing left to tell.
    m_toldTop = top;
    m_toldEnd = end;
    // Only a row whose interface was made can be known to anyone.
    for (qsizetype gone = toldTop; gone < toldEnd; ++gone) {
        if (gone >= top && gone < end)
            continue;
        if (QAccessibleInterface* item = madeRow(gone)) {
            // Only the event says destroyed: the item stays in the map, and scrolling back
            // announces the same one again while it is still kept.
            QAccessibleEvent removed(item, QAccessible::ObjectDestroyed);
            QAccessible::updateAccessibility(&removed);
        }
    }
    for (qsizetype came = top; came < end; ++came) {
        if (came >= toldTop && came < toldEnd)
            continue;
        QAccessibleEvent added(row(came), QAccessible::ObjectCreated);
        // While a listener handles the event, childCount() gives the number of rows before the new
        // one. In a view of [103, 123), row 120 is announced with a count of 17, which is also its
        // index. The reset to -1 afterwards brings back the real count.
        m_heldCount = static_cast<int>(came - top);
        QAccessible::updateAccessibility(&added);
        m_heldCount = -1;
    }
}

QString OutputListAccessible::rowWords(OutputList* list, qsizetype row)
{
    // A temporary that is not registered, so asking for the words adds nothing to the kept items
    // and works with no assistive technology running.
    OutputListItem item(list, row);
    const QString description = item.text(QAccessible::Description);
    return item.text(QAccessible::Name) + (description.isEmpty() ? QString() : QLatin1Char('\n') + description);
}

// Negative rows stand for no selection and are skipped. The newly selected row gets an interface
// if it has none, while the old one is told only if its interface was already made.
void OutputListAccessible::selectionMoved(OutputList* list, qsizetype before, qsizetype row)
{
    if (!QAccessible::isActive())
        return;
    auto* self = dynamic_cast<OutputListAccessible*>(QAccessible::queryAccessibleInterface(list));
    if (self == nullptr)
        return;
    QAccessible::State selected;
    // Names the flag that changed, not its new value, so the same state serves both rows.
    // Listeners read the value from the item's state(), which asks foundLine(); that has to be up
    // to date before this is called.
    selected.selected = true;
    for (const qsizetype changed : {before, row}) {
        QAccessibleInterface* item = changed < 0 ? nullptr : changed == row ? self->row(row) : self->madeRow(changed);
        if (item == nullptr)
            continue;
        QAccessibleStateChangeEvent state(item, selected);
        QAccessible::updateAccessibility(&state);
        // What the toolkit's bridge turns into the row's change of state.
        QAccessibleEvent selection(item, changed == row ? QAccessible::SelectionAdd : QAccessible::SelectionRemove);
        QAccessible::updateAccessibility(&selection);
    }
}

} // namespace wrenlow
