// SPDX-License-Identifier: MIT
#include "EditStep.h"

namespace wrenlow {

bool EditStep::joins(qsizetype from, qsizetype length, const QString& text, Kind edit) const
{
    if (undone)
        return false;
    switch (edit) {
    case Kind::Typing:
        return length == 0 && from == at + inserted.size()
            && (kind == Kind::Typing || (kind == Kind::Selection && inserted.isEmpty()));
    case Kind::Backspace:
        return kind == edit && text.isEmpty() && from + length == at;
    case Kind::Delete:
        return kind == edit && text.isEmpty() && from == at;
    default:
        return false;
    }
}

void EditStep::join(qsizetype from, const QString& gone, const QString& text, Kind edit)
{
    if (edit == Kind::Typing) {
        inserted += text;
        kind = Kind::Typing;
    } else if (edit == Kind::Backspace) {
        removed.prepend(gone);
        at = from;
    } else {
        removed.append(gone);
    }
}

} // namespace wrenlow
