// SPDX-License-Identifier: MIT
#include "TextBox.h"

#include "TextBoxAccessible.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <algorithm>
#include <limits>
#include <memory>

namespace wrenlow {

namespace {

// QLineEdit's own margins between its contents rectangle and its text.
constexpr int kHorizontalMargin = 2;
// Characters laid out around the cursor while the box draws itself: many times what fits in
// view even in a narrow font, few enough to lay out in well under a millisecond.
constexpr qsizetype kStretch = 2048;
// Looked at on either side of the cursor to find the next grapheme or word boundary; a
// "word" longer than this ends here.
constexpr qsizetype kBoundaryReach = 512;

bool secondHalfOfPair(QChar c)
{
    return c.isLowSurrogate();
}

} // namespace

struct TextBox::Stretch {
    qsizetype first = 0;
    QString text;
    std::unique_ptr<QTextLayout> layout;
    QPointF origin;
};

TextBox::TextBox(const QString& text, QWidget* parent) : QLineEdit(text, parent)
{
    // Qt's default limit of 32,767 characters would cut what the user pastes.
    setMaxLength(std::numeric_limits<int>::max());
    connect(this, &QLineEdit::textChanged, this, &TextBox::followLength);
    followLength();
    static const bool accessible = [] {
        QAccessible::installFactory(TextBoxAccessible::factory);
        return true;
    }();
    Q_UNUSED(accessible);
}

// Past the limit QLineEdit shows no text at all (NoEcho), so it lays out nothing; this box
// paints the text instead. Back within the limit it is an ordinary box again.
void TextBox::followLength()
{
    setDrawsItself(text().size() > kLaidOutLimit);
}

void TextBox::setDrawsItself(bool drawsItself)
{
    if (drawsItself == m_drawsItself)
        return;
    m_drawsItself = drawsItself;
    m_first = 0;
    setEchoMode(drawsItself ? QLineEdit::NoEcho : QLineEdit::Normal);
    // NoEcho is meant for secrets: it would turn off input methods and mark the text hidden.
    setAttribute(Qt::WA_InputMethodEnabled, !isReadOnly());
    setInputMethodHints(Qt::ImhNone);
    update();
}

void TextBox::insertText(const QString& inserted)
{
    const QString current = text();
    const qsizetype start = hasSelectedText() ? selectionStart() : cursorPosition();
    const qsizetype removed = hasSelectedText() ? selectedText().size() : 0;
    if (current.size() - removed + inserted.size() <= kLaidOutLimit && !m_drawsItself) {
        insert(inserted);
        return;
    }
    // One change instead of QLineEdit's one undo record and one relayout per character; the
    // box is switched before the text arrives, so QLineEdit never lays out the long text.
    QString next;
    next.reserve(current.size() - removed + inserted.size());
    next.append(QStringView(current).left(start));
    next.append(inserted);
    next.append(QStringView(current).mid(start + removed));
    if (next.size() > kLaidOutLimit)
        setDrawsItself(true);
    setText(next);
    setCursorPosition(static_cast<int>(start + inserted.size()));
    update();
}

void TextBox::pasteFrom(QClipboard::Mode mode)
{
    if (isReadOnly())
        return;
    const QString pasted = QGuiApplication::clipboard()->text(mode);
    if (!pasted.isEmpty() || hasSelectedText())
        insertText(pasted);
}

// QLineEdit copies nothing out of a box that shows no text.
void TextBox::copySelection(QClipboard::Mode mode) const
{
    if (hasSelectedText())
        QGuiApplication::clipboard()->setText(selectedText(), mode);
}

QRect TextBox::textRect() const
{
    QStyleOptionFrame panel;
    initStyleOption(&panel);
    QRect r = style()->subElementRect(QStyle::SE_LineEditContents, &panel, this);
    return r.marginsRemoved(textMargins()).adjusted(kHorizontalMargin, 0, -kHorizontalMargin, 0);
}

// Lays out the stretch of text in view and scrolls it so the cursor shows, as QLineEdit does
// with the whole text.
TextBox::Stretch TextBox::stretchInView()
{
    const QString& whole = text();
    const QRect room = textRect();
    const qsizetype cursor = cursorPosition();
    auto layOut = [&](qsizetype first) {
        Stretch s;
        s.first = first;
        s.text = whole.mid(first, kStretch);
        s.layout = std::make_unique<QTextLayout>(s.text, font());
        s.layout->setCacheEnabled(true);
        s.layout->beginLayout();
        QTextLine line = s.layout->createLine();
        line.setLineWidth(std::numeric_limits<qreal>::max() / 4);
        s.layout->endLayout();
        const QFontMetrics metrics(font());
        s.origin = QPointF(room.left(), room.top() + (room.height() - metrics.height() + 1) / 2);
        return s;
    };

    m_first = std::clamp<qsizetype>(m_first, 0, whole.size());
    // A cursor left of the view scrolls it to the left edge, one far right of it to the right
    // edge, as QLineEdit scrolls.
    if (cursor < m_first)
        m_first = cursor;
    else if (cursor - m_first >= kStretch)
        m_first = std::max<qsizetype>(0, cursor - kStretch / 2);
    Stretch s = layOut(m_first);
    const qreal cursorX = s.layout->lineAt(0).cursorToX(static_cast<int>(cursor - m_first));
    if (cursorX > room.width() - 1) {
        // Scroll so the cursor sits at the right edge.
        const int back = s.layout->lineAt(0).xToCursor(cursorX - (room.width() - 1), QTextLine::CursorOnCharacter);
        qsizetype first = m_first + back;
        while (first < cursor && first > 0 && secondHalfOfPair(whole.at(first)))
            ++first;
        m_first = first;
        s = layOut(m_first);
    }
    return s;
}

QRect TextBox::characterRect(int offset)
{
    const QString& whole = text();
    if (offset < 0 || offset >= whole.size())
        return {};
    const QFontMetrics metrics(font());
    if (!m_drawsItself) {
        // QLineEdit tells where its cursor is, not where each character is: measure from there.
        const QRect cursor = cursorRect();
        const int from = cursorPosition();
        const int x = offset >= from
            ? cursor.center().x() + metrics.horizontalAdvance(QStringView(whole).mid(from, offset - from).toString())
            : cursor.center().x() - metrics.horizontalAdvance(QStringView(whole).mid(offset, from - offset).toString());
        return QRect(x, cursor.top(), metrics.horizontalAdvance(whole.at(offset)), cursor.height());
    }
    const Stretch s = stretchInView();
    if (offset < s.first || offset >= s.first + s.text.size())
        return {};
    const QTextLine line = s.layout->lineAt(0);
    const qreal left = line.cursorToX(static_cast<int>(offset - s.first));
    const qreal right = line.cursorToX(static_cast<int>(offset - s.first + 1));
    return QRectF(s.origin.x() + left, s.origin.y(), right - left, metrics.height()).toAlignedRect();
}

int TextBox::offsetAt(const QPoint& point)
{
    return m_drawsItself ? positionAt(point.x()) : cursorPositionAt(point);
}

int TextBox::positionAt(int x)
{
    const Stretch s = stretchInView();
    return static_cast<int>(s.first + s.layout->lineAt(0).xToCursor(x - s.origin.x()));
}

void TextBox::paintEvent(QPaintEvent* event)
{
    if (!m_drawsItself) {
        QLineEdit::paintEvent(event);
        return;
    }
    QPainter painter(this);
    QStyleOptionFrame panel;
    initStyleOption(&panel);
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &panel, &painter, this);
    const QRect room = textRect();
    painter.setClipRect(room);

    const Stretch s = stretchInView();
    QList<QTextLayout::FormatRange> selection;
    if (hasSelectedText()) {
        const qsizetype start = std::max<qsizetype>(selectionStart(), s.first);
        const qsizetype end = std::min<qsizetype>(selectionEnd(), s.first + s.text.size());
        if (start < end) {
            QTextLayout::FormatRange range;
            range.start = static_cast<int>(start - s.first);
            range.length = static_cast<int>(end - start);
            range.format.setBackground(panel.palette.brush(QPalette::Highlight));
            range.format.setForeground(panel.palette.brush(QPalette::HighlightedText));
            selection.append(range);
        }
    }
    painter.setPen(panel.palette.color(QPalette::Text));
    s.layout->draw(&painter, s.origin, selection);
    if (hasFocus())
        s.layout->drawCursor(&painter, s.origin, static_cast<int>(cursorPosition() - s.first),
                             style()->pixelMetric(QStyle::PM_TextCursorWidth, &panel, this));
}

// The next grapheme boundary after (direction 1) or before (-1) `from`, found in a short
// stretch around it.
int TextBox::graphemeStep(int from, int direction) const
{
    const QString& whole = text();
    const qsizetype start = std::max<qsizetype>(0, from - kBoundaryReach);
    const QString near = whole.mid(start, 2 * kBoundaryReach);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, near);
    finder.setPosition(static_cast<int>(from - start));
    const qsizetype next = direction > 0 ? finder.toNextBoundary() : finder.toPreviousBoundary();
    if (next < 0)
        return direction > 0 ? static_cast<int>(std::min<qsizetype>(whole.size(), from + 1)) : std::max(0, from - 1);
    return static_cast<int>(start + next);
}

int TextBox::wordStep(int from, int direction) const
{
    const QString& whole = text();
    const qsizetype start = std::max<qsizetype>(0, from - kBoundaryReach);
    const QString near = whole.mid(start, 2 * kBoundaryReach);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, near);
    finder.setPosition(static_cast<int>(from - start));
    // Word moves land on word starts, as QLineEdit's do.
    qsizetype next = from - start;
    do {
        next = direction > 0 ? finder.toNextBoundary() : finder.toPreviousBoundary();
    } while (next > 0 && next < near.size() && !finder.boundaryReasons().testFlag(QTextBoundaryFinder::StartOfItem));
    if (next < 0)
        return direction > 0 ? static_cast<int>(std::min<qsizetype>(whole.size(), start + near.size()))
                             : static_cast<int>(start);
    return static_cast<int>(start + next);
}

void TextBox::moveTo(int position, bool mark)
{
    if (!mark) {
        deselect();
        setCursorPosition(position);
        return;
    }
    const int anchor = hasSelectedText()
        ? (cursorPosition() == selectionStart() ? selectionEnd() : selectionStart())
        : cursorPosition();
    setSelection(anchor, position - anchor);
}

void TextBox::keyPressEvent(QKeyEvent* event)
{
    if (event == QKeySequence::Paste) {
        pasteFrom(QClipboard::Clipboard);
        event->accept();
        return;
    }
    if (!m_drawsItself) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    // QLineEdit moves and deletes by its layout, which is empty here, and copies nothing from a
    // box that shows no text: these keys are done on the text itself.
    const int cursor = cursorPosition();
    if (event == QKeySequence::Undo || event == QKeySequence::Redo) {
        // QLineEdit undoes a box that shows no text by clearing it; there is no undo here.
    } else if (event == QKeySequence::Copy) {
        copySelection(QClipboard::Clipboard);
    } else if (event == QKeySequence::Cut) {
        copySelection(QClipboard::Clipboard);
        if (!isReadOnly())
            del();
    } else if (event == QKeySequence::MoveToNextChar || event == QKeySequence::SelectNextChar) {
        moveTo(graphemeStep(cursor, 1), event == QKeySequence::SelectNextChar);
    } else if (event == QKeySequence::MoveToPreviousChar || event == QKeySequence::SelectPreviousChar) {
        moveTo(graphemeStep(cursor, -1), event == QKeySequence::SelectPreviousChar);
    } else if (event == QKeySequence::MoveToNextWord || event == QKeySequence::SelectNextWord) {
        moveTo(wordStep(cursor, 1), event == QKeySequence::SelectNextWord);
    } else if (event == QKeySequence::MoveToPreviousWord || event == QKeySequence::SelectPreviousWord) {
        moveTo(wordStep(cursor, -1), event == QKeySequence::SelectPreviousWord);
    } else if ((event == QKeySequence::Delete || event == QKeySequence::DeleteEndOfWord) && !isReadOnly()) {
        if (!hasSelectedText())
            setSelection(cursor, (event == QKeySequence::Delete ? graphemeStep(cursor, 1) : wordStep(cursor, 1)) - cursor);
        del();
    } else if (event == QKeySequence::DeleteStartOfWord && !isReadOnly()) {
        if (!hasSelectedText())
            setSelection(cursor, wordStep(cursor, -1) - cursor);
        del();
    } else {
        QLineEdit::keyPressEvent(event);
        return;
    }
    event->accept();
    update();
}

void TextBox::mousePressEvent(QMouseEvent* event)
{
    if (!m_drawsItself || event->button() != Qt::LeftButton) {
        QLineEdit::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    const int at = positionAt(event->position().toPoint().x());
    const bool extend = event->modifiers().testFlag(Qt::ShiftModifier);
    moveTo(at, extend);
    m_dragAnchor = extend && hasSelectedText()
        ? (at == selectionStart() ? selectionEnd() : selectionStart())
        : at;
    update();
}

void TextBox::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_drawsItself) {
        QLineEdit::mouseMoveEvent(event);
        return;
    }
    if (m_dragAnchor >= 0 && event->buttons().testFlag(Qt::LeftButton)) {
        const int at = positionAt(event->position().toPoint().x());
        setSelection(m_dragAnchor, at - m_dragAnchor);
        update();
    }
}

void TextBox::mouseReleaseEvent(QMouseEvent* event)
{
    // The middle button pastes the X selection; QLineEdit would insert it character by character.
    if (event->button() == Qt::MiddleButton && QGuiApplication::clipboard()->supportsSelection()) {
        // At the cursor, not where the click was, as QLineEdit does.
        if (!isReadOnly()) {
            deselect();
            pasteFrom(QClipboard::Selection);
        }
        event->accept();
        return;
    }
    if (!m_drawsItself) {
        QLineEdit::mouseReleaseEvent(event);
        return;
    }
    m_dragAnchor = -1;
    if (event->button() == Qt::LeftButton && QGuiApplication::clipboard()->supportsSelection())
        copySelection(QClipboard::Selection);
}

void TextBox::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (!m_drawsItself || event->button() != Qt::LeftButton) {
        QLineEdit::mouseDoubleClickEvent(event);
        return;
    }
    const int at = positionAt(event->position().toPoint().x());
    const int start = wordStep(std::min<int>(at + 1, static_cast<int>(text().size())), -1);
    int end = wordStep(start, 1);
    if (end <= start)
        end = graphemeStep(start, 1);
    setSelection(start, end - start);
    update();
}

// QLineEdit's menu pastes through QLineEdit, copies nothing from a box that shows no text and
// there undoes by clearing the whole text; this one acts on the text itself.
void TextBox::contextMenuEvent(QContextMenuEvent* event)
{
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const bool writable = !isReadOnly();
    const bool selected = hasSelectedText();
    auto add = [&](const QString& words, QKeySequence::StandardKey key, bool enabled, auto&& act) {
        QAction* action = menu->addAction(words);
        action->setShortcut(QKeySequence(key));
        action->setEnabled(enabled);
        connect(action, &QAction::triggered, this, act);
        return action;
    };
    add(QStringLiteral("&Undo"), QKeySequence::Undo, writable && !m_drawsItself && isUndoAvailable(), [this] { undo(); });
    add(QStringLiteral("&Redo"), QKeySequence::Redo, writable && !m_drawsItself && isRedoAvailable(), [this] { redo(); });
    menu->addSeparator();
    add(QStringLiteral("Cu&t"), QKeySequence::Cut, writable && selected, [this] {
        copySelection(QClipboard::Clipboard);
        del();
    });
    add(QStringLiteral("&Copy"), QKeySequence::Copy, selected, [this] { copySelection(QClipboard::Clipboard); });
    add(QStringLiteral("&Paste"), QKeySequence::Paste, writable && !QGuiApplication::clipboard()->text().isEmpty(),
        [this] { pasteFrom(QClipboard::Clipboard); });
    add(QStringLiteral("Delete"), QKeySequence::Delete, writable && selected, [this] { del(); });
    menu->addSeparator();
    add(QStringLiteral("Select All"), QKeySequence::SelectAll, !text().isEmpty(), [this] { selectAll(); });
    menu->popup(event->globalPos());
}

void TextBox::dropEvent(QDropEvent* event)
{
    const QMimeData* dropped = event->mimeData();
    if (dropped == nullptr || !dropped->hasText() || isReadOnly()
        || (!m_drawsItself && text().size() + dropped->text().size() <= kLaidOutLimit)) {
        QLineEdit::dropEvent(event);
        return;
    }
    deselect();
    const QPoint at = event->position().toPoint();
    setCursorPosition(m_drawsItself ? positionAt(at.x()) : cursorPositionAt(at));
    insertText(dropped->text());
    event->acceptProposedAction();
    setFocus(Qt::MouseFocusReason);
}

} // namespace wrenlow
