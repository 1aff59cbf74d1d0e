// SPDX-License-Identifier: MIT
#include "OutputListAccessible.h"

#include "Failure.h"
#include "Markers.h"
#include "OutputList.h"

#include <QPointer>
#include <QScrollBar>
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

// One entry of the list; it holds no text of its own and reads the line when asked.
class OutputListItem : public QAccessibleInterface {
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
        if (kind != QAccessible::Name || !isValid())
            return QString();
        try {
            return travelling(m_list->line(m_row));
        } catch (const Failure& failure) {
            return failure.description();
        }
    }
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

OutputListAccessible::OutputListAccessible(OutputList* list)
    : QAccessibleWidget(list, QAccessible::List)
{
}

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

// The scroll bar, while it shows, comes after the items, so that item i stays child i.
QAccessibleInterface* OutputListAccessible::scrollBar() const
{
    QScrollBar* bar = list()->scrollBar();
    return bar->isVisibleTo(list()) ? QAccessible::queryAccessibleInterface(bar) : nullptr;
}

int OutputListAccessible::childCount() const
{
    return itemCount() + (scrollBar() ? 1 : 0);
}

QAccessibleInterface* OutputListAccessible::child(int index) const
{
    if (index < 0 || index >= childCount())
        return nullptr;
    if (index == itemCount())
        return scrollBar();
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
    if (child != nullptr && child == scrollBar())
        return itemCount();
    const auto* item = dynamic_cast<const OutputListItem*>(child);
    return item && item->list() == list() ? item->row() : -1;
}

QAccessibleInterface* OutputListAccessible::childAt(int x, int y) const
{
    const OutputList* view = list();
    const QPoint at = view->mapFromGlobal(QPoint(x, y));
    if (!view->rect().contains(at))
        return nullptr;
    if (QAccessibleInterface* bar = scrollBar(); bar && view->scrollBar()->geometry().contains(at))
        return bar;
    const qsizetype row = view->rowAt(at);
    return row >= 0 && row < itemCount() ? child(static_cast<int>(row)) : nullptr;
}

} // namespace wrenlow
