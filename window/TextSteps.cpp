// SPDX-License-Identifier: MIT
#include "TextSteps.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace wrenlow {

namespace {

// Looked at on either side of the cursor to find the next boundary.
constexpr qsizetype kBoundaryReach = 512;

} // namespace

// Finds cursor positions by running Qt's boundary finder over at most 1024 UTF-16 units around the
// start, so a step copies and scans no more however long the text is. Results are positions in the
// whole text. The key tests follow QLineEdit, one by asking a real one.
int TextSteps::grapheme(const QString& whole, int from, int direction)
{
    // From 2000 the stretch starts at 1488 and the finder at 512; a boundary at 513 comes back as
    // 2001.
    const qsizetype start = std::max<qsizetype>(0, from - kBoundaryReach);
    const QString near = whole.mid(start, 2 * kBoundaryReach);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, near);
    finder.setPosition(static_cast<int>(from - start));
    const qsizetype next = direction > 0 ? finder.toNextBoundary() : finder.toPreviousBoundary();
    // With no boundary found, the step is one unit, held within the text.
    if (next < 0)
        return direction > 0 ? static_cast<int>(std::min<qsizetype>(whole.size(), from + 1)) : std::max(0, from - 1);
    return static_cast<int>(start + next);
}

int TextSteps::word(const QString& whole, int from, int direction)
{
    const qsizetype start = std::max<qsizetype>(0, from - kBoundaryReach);
    const QString near = whole.mid(start, 2 * kBoundaryReach);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, near);
    finder.setPosition(static_cast<int>(from - start));
    // Word moves land on word starts, as QLineEdit's do.
    qsizetype next = from - start;
    do {
        // Word ends are boundaries too, so the loop passes them: from 0 in "one two" it skips 3
        // and stops at 4. Reaching either edge of the stretch also stops it.
        next = direction > 0 ? finder.toNextBoundary() : finder.toPreviousBoundary();
    } while (next > 0 && next < near.size() && !finder.boundaryReasons().testFlag(QTextBoundaryFinder::StartOfItem));
    if (next < 0)
        return direction > 0 ? static_cast<int>(std::min<qsizetype>(whole.size(), start + near.size()))
                             : static_cast<int>(start);
    return static_cast<int>(start + next);
}

bool TextSteps::typesText(const QKeyEvent* event)
{
    const QString text = event->text();
    if (text.isEmpty())
        return false;
    const QChar c = text.at(0);
    if (c.category() == QChar::Other_Format)
        return true;
    // These are exact matches, so Control with Alt, as AltGr may report, can still type.
    if (event->modifiers() == Qt::ControlModifier || event->modifiers() == (Qt::ShiftModifier | Qt::ControlModifier))
        return false;
    // A character outside the basic plane arrives as two surrogates and counts only as a complete
    // pair.
    return c.isPrint() || c.category() == QChar::Other_PrivateUse
        || (c.isHighSurrogate() && text.size() > 1 && text.at(1).isLowSurrogate());
}

// This depends on the platform's keyboard scheme, which only QLineEdit knows, so ask one.
bool TextSteps::arrowsCollapseSelection()
{
    static const bool collapse = [] {
        QLineEdit probe(QStringLiteral("abc"));
        probe.setSelection(0, 1);
        QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
        QCoreApplication::sendEvent(&probe, &right);
        // Selecting "a" leaves the cursor at 1: a collapse keeps it there, a plain move takes it
        // to 2.
        return probe.cursorPosition() == 1;
    }();
    return collapse;
}

} // namespace wrenlow
