// SPDX-License-Identifier: MIT
#include "OutputListAccessible.h"

#include "Failure.h"
#include "Markers.h"
#include "OutputList.h"

#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <climits>

namespace wrenlow {

namespace {

// Enough for a screen reader to walk what is on screen and well beyond, small enough to be
// nothing beside the lines themselves.
constexpr std::size_t kKeptItems = 1024;

// Names travel to assistive technology as D-Bus strings, which a NUL would end: it shows as its
// marker, and every other character stays as it was received.
QString travelling(const QString& text)
{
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
    OutputListItem(OutputList* list, int row) : m_list(list), m_row(row) {}

    bool isValid() const override { return m_list && m_row < m_list->count(); }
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
            return failure.description();
        }
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }
    QStringList actionNames() const override { return isValid() ? m_list->rowActions(m_row) : QStringList(); }
    QString localizedActionDescription(const QString& name) const override { return name; }
    void doAction(const QString& name) override
    {
        if (isValid())
            m_list->runRowAction(m_row, name);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
    void setText(QAccessible::Text, const QString&) override {}

    QRect rect() const override
    {
        if (!isValid() || !inView())
            return QRect();
        const QRect place = m_list->rowRect(m_row) & m_list->rect();
        return QRect(m_list->mapToGlobal(place.topLeft()), place.size());
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        state.readOnly = true;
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
    int row() const { return m_row; }

private:
    bool inView() const
    {
        const qsizetype top = m_list->topRow();
        return m_row >= top && m_row < top + m_list->visibleRows();
    }

    QPointer<OutputList> m_list;
    int m_row;
};

QAccessibleInterface* makeInterface(const QString&, QObject* object)
{
    if (auto* list = qobject_cast<OutputList*>(object))
        return new OutputListAccessible(list);
    return nullptr;
}

} // namespace

OutputListAccessible::OutputListAccessible(OutputList* list) : QAccessibleWidget(list, QAccessible::List) {}

OutputListAccessible::~OutputListAccessible()
{
    for (const QAccessible::Id id : std::as_const(m_items))
        QAccessible::deleteAccessibleInterface(id);
}

void OutputListAccessible::installFactory()
{
    static const bool installed = (QAccessible::installFactory(&makeInterface), true);
    Q_UNUSED(installed);
}

OutputList* OutputListAccessible::list() const
{
    return static_cast<OutputList*>(widget());
}

int OutputListAccessible::itemCount() const
{
    return static_cast<int>(std::min<qsizetype>(list()->count(), INT_MAX - 1));
}

// The children are exactly the lines, as in the toolkit's own item views: the scroll bar hangs
// beside the list, under the list's parent, so a screen reader counts no item more than there
// are lines.
int OutputListAccessible::childCount() const
{
    return m_heldCount >= 0 ? m_heldCount : itemCount();
}

void OutputListAccessible::announceRow(OutputList* list, int row)
{
    auto* self = dynamic_cast<OutputListAccessible*>(QAccessible::queryAccessibleInterface(list));
    QAccessibleEvent created(list, QAccessible::ObjectCreated);
    created.setChild(row);
    if (self != nullptr)
        self->m_heldCount = row;
    QAccessible::updateAccessibility(&created);
    if (self != nullptr)
        self->m_heldCount = -1;
}

QAccessibleInterface* OutputListAccessible::child(int index) const
{
    if (index < 0 || index >= itemCount())
        return nullptr;
    if (const auto found = m_items.constFind(index); found != m_items.cend()) {
        if (QAccessibleInterface* item = QAccessible::accessibleInterface(*found))
            return item;
        m_items.erase(found);
    }

    if (m_made.size() < kKeptItems) {
        m_made.push_back(index);
    } else {
        QAccessible::deleteAccessibleInterface(m_items.take(m_made[m_oldest]));
        m_made[m_oldest] = index;
        m_oldest = (m_oldest + 1) % kKeptItems;
    }
    auto* item = new OutputListItem(list(), index);
    m_items.insert(index, QAccessible::registerAccessibleInterface(item));
    return item;
}

int OutputListAccessible::indexOfChild(const QAccessibleInterface* child) const
{
    const auto* item = dynamic_cast<const OutputListItem*>(child);
    return item && item->list() == list() ? item->row() : -1;
}

QAccessibleInterface* OutputListAccessible::childAt(int x, int y) const
{
    const OutputList* view = list();
    const QPoint at = view->mapFromGlobal(QPoint(x, y));
    if (!view->rect().contains(at))
        return nullptr;
    const qsizetype row = view->rowAt(at);
    return row >= 0 && row < itemCount() ? child(static_cast<int>(row)) : nullptr;
}

} // namespace wrenlow
