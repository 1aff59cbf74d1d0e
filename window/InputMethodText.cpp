// SPDX-License-Identifier: MIT
#include "InputMethodText.h"

#include <QInputMethodEvent>
#include <QTextCharFormat>

#include <algorithm>

namespace wrenlow {

InputMethodText InputMethodText::around(const QString& whole, qsizetype cursor)
{
    InputMethodText w{std::max<qsizetype>(0, cursor - kReach), std::min<qsizetype>(whole.size(), cursor + kReach)};
    if (w.first > 0 && whole.at(w.first).isLowSurrogate())
        --w.first;
    if (w.end < whole.size() && whole.at(w.end).isLowSurrogate())
        ++w.end;
    return w;
}

int InputMethodText::positionOf(qsizetype offset) const
{
    return static_cast<int>(std::clamp(offset, first, end) - first);
}

std::optional<QVariant> InputMethodText::answer(Qt::InputMethodQuery query, const QString& whole, qsizetype cursor,
                                                qsizetype anchor, std::optional<Selection> selection) const
{
    switch (query) {
    case Qt::ImCursorPosition:
        return positionOf(cursor);
    case Qt::ImSurroundingText:
        return whole.mid(first, end - first);
    case Qt::ImTextBeforeCursor:
        return whole.mid(first, cursor - first);
    case Qt::ImTextAfterCursor:
        return whole.mid(cursor, end - cursor);
    case Qt::ImCurrentSelection: {
        if (!selection)
            return QString();
        const qsizetype start = std::clamp<qsizetype>(selection->start, first, end);
        const qsizetype stop = std::clamp<qsizetype>(selection->end, first, end);
        return whole.mid(start, stop - start);
    }
    case Qt::ImAnchorPosition:
        return positionOf(anchor);
    case Qt::ImAbsolutePosition:
        return static_cast<int>(cursor);
    default:
        return std::nullopt;
    }
}

StretchView::Preedit InputMethodText::preeditOf(const QInputMethodEvent* event)
{
    StretchView::Preedit preedit;
    preedit.text = event->preeditString();
    preedit.cursor = static_cast<int>(preedit.text.size());
    for (const QInputMethodEvent::Attribute& a : event->attributes()) {
        if (a.type == QInputMethodEvent::Cursor) {
            preedit.cursor = a.start;
            preedit.hideCursor = a.length == 0;
        } else if (a.type == QInputMethodEvent::TextFormat) {
            const QTextCharFormat format = qvariant_cast<QTextFormat>(a.value).toCharFormat();
            if (format.isValid())
                preedit.formats.append({a.start, a.length, format});
        }
    }
    return preedit;
}

} // namespace wrenlow
