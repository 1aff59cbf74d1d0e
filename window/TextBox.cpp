// SPDX-License-Identifier: MIT
#include "TextBox.h"

#include "InputMethodText.h"
#include "TextBoxAccessible.h"
#include "TextSteps.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QInputMethod>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QScopedValueRollback>
#include <QStyle>
#include <QStyleHints>
#include <QStyleOptionFrame>
#include <QTextLayout>

#include <algorithm>
#include <limits>

namespace wrenlow {

namespace {

// QLineEdit's own margins between its contents rectangle and its text.
constexpr int kHorizontalMargin = 2;
constexpr int kVerticalMargin = 1;
// QLineEdit's cursor rectangle reaches this far left of the cursor.
constexpr int kCursorRectLead = 5;
// Edits of a long text up to this many characters each way are done in place by QLineEdit,
// which moves the tail instead of copying the text and tells assistive technology only what
// changed; its few undo commands are never used.
constexpr qsizetype kInPlaceEdit = 64;

// The direction of the first letter with one, if any.
std::optional<bool> firstStrongIsRightToLeft(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text.at(i).unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            ++i;
        }
        switch (QChar::direction(c)) {
        case QChar::DirL:
            return false;
        case QChar::DirR:
        case QChar::DirAL:
            return true;
        default:
            break;
        }
    }
    return std::nullopt;
}

} // namespace

TextBox::TextBox(const QString& text, QWidget* parent) : QLineEdit(text, parent)
{
    // Before anything here can tell assistive technology of a change: an interface, once made,
    // stays the object's, and the first box was given the toolkit's own line edit's.
    static const bool accessible = [] {
        QAccessible::installFactory(TextBoxAccessible::factory);
        return true;
    }();
    Q_UNUSED(accessible);
    // Qt's default limit of 32,767 characters would cut what the user pastes.
    setMaxLength(std::numeric_limits<int>::max());
    m_view.setFont(font());
    connect(this, &QLineEdit::textChanged, this, &TextBox::textChangedHere);
    connect(this, &QLineEdit::cursorPositionChanged, this, &TextBox::cursorMovedHere);
    connect(this, &QLineEdit::selectionChanged, this, &TextBox::cursorMovedHere);
    textChangedHere();
}

TextBox::~TextBox() = default;

// Past the limit QLineEdit shows no text at all (NoEcho), so it lays out nothing; this box
// paints the text instead. Back within the limit it is an ordinary box again.
void TextBox::textChangedHere()
{
    m_rightToLeft.reset();
    m_wholeLayout.reset();
    if (!m_editing) {
        // Set from outside: QLineEdit forgets its history and its scroll too.
        m_step.reset();
        m_stepOpen = false;
        m_view.forget();
    }
    setDrawsItself(text().size() > kLaidOutLimit);
    restartBlink();
}

void TextBox::cursorMovedHere()
{
    if (!m_editing)
        m_stepOpen = false;
    // QLineEdit commits what is composed when the cursor moves other than by the input method.
    if (!m_drawsItself && !m_composingHere && composing()) {
        m_view.setPreedit({});
        m_wholeLayout.reset();
    }
    // The composed text moves with the cursor; without it the layout does not change.
    if (!m_drawsItself && composing())
        m_wholeLayout.reset();
    restartBlink();
    if (m_drawsItself)
        update();
}

void TextBox::setDrawsItself(bool drawsItself)
{
    if (drawsItself == m_drawsItself)
        return;
    m_drawsItself = drawsItself;
    m_view.forget();
    m_view.setPreedit({});
    setEchoMode(drawsItself ? QLineEdit::NoEcho : QLineEdit::Normal);
    // NoEcho is meant for secrets: it would turn off input methods and mark the text hidden.
    setAttribute(Qt::WA_InputMethodEnabled, !isReadOnly());
    setInputMethodHints(Qt::ImhNone);
    restartBlink();
    update();
}

// QLineEdit lays out its text with the composed text in it, and the direction comes from the
// first letter of both: composing Latin at the start of Hebrew turns the line left to right.
bool TextBox::laidOutRightToLeft() const
{
    if (!composing())
        return rightToLeft();
    const QString whole = text();
    const qsizetype cursor = cursorPosition();
    if (const auto before = firstStrongIsRightToLeft(QStringView(whole).left(cursor)))
        return *before;
    if (const auto composed = firstStrongIsRightToLeft(m_view.preedit().text))
        return *composed;
    return firstStrongIsRightToLeft(QStringView(whole).mid(cursor)).value_or(false);
}

bool TextBox::rightToLeft() const
{
    // QLineEdit's rule: the first strong letter decides. Cached, as that may lie far in.
    if (!m_rightToLeft)
        m_rightToLeft = text().isRightToLeft();
    return *m_rightToLeft;
}

void TextBox::insertText(const QString& inserted)
{
    replaceSelection(inserted, Edit::Other);
}

void TextBox::replaceSelection(const QString& inserted, Edit kind)
{
    if (hasSelectedText())
        replace(selectionStart(), selectionLength(), inserted, kind);
    else
        replace(cursorPosition(), 0, inserted, kind);
}

void TextBox::replace(qsizetype at, qsizetype length, const QString& inserted, Edit kind)
{
    qsizetype size = text().size();
    at = std::clamp<qsizetype>(at, 0, size);
    length = std::clamp<qsizetype>(length, 0, size - at);
    if (length == 0 && inserted.isEmpty())
        return;

    EditStep* last = m_step && m_stepOpen ? m_step.get() : nullptr;
    const bool joins = last != nullptr && last->joins(at, length, inserted, kind);
    if (!joins && !m_drawsItself && size - length + inserted.size() <= kLaidOutLimit) {
        // An ordinary box edits, and undoes, as QLineEdit does.
        editAsLineEdit(at, length, inserted);
        return;
    }

    // A partial copy, so the text itself stays unshared for an edit in place.
    QString removed = text().mid(at, length);
    if (joins) {
        last->join(at, removed, inserted, kind);
    } else {
        auto step = std::make_unique<EditStep>();
        step->at = at;
        step->removed = std::move(removed);
        step->inserted = inserted;
        step->kind = kind;
        step->cursor = cursorPosition();
        if (hasSelectedText()) {
            step->selectionStart = selectionStart();
            step->selectionEnd = selectionEnd();
        }
        m_step = std::move(step);
    }
    removed = QString();
    apply(at, length, inserted);
    m_stepOpen = true;
}

// Selects the range, or puts the cursor at it, and deletes or inserts there as a key would.
void TextBox::editAsLineEdit(qsizetype at, qsizetype length, const QString& inserted)
{
    if (length > 0)
        setSelection(static_cast<int>(at), static_cast<int>(length));
    else {
        deselect();
        setCursorPosition(static_cast<int>(at));
    }
    if (inserted.isEmpty())
        del();
    else
        insert(inserted);
}

// Makes the change itself, without recording it.
void TextBox::apply(qsizetype at, qsizetype length, const QString& inserted)
{
    const QScopedValueRollback<bool> editing(m_editing, true);
    const qsizetype after = text().size() - length + inserted.size();
    m_view.changedFrom(at);
    if (m_drawsItself && after > kLaidOutLimit && length <= kInPlaceEdit && inserted.size() <= kInPlaceEdit) {
        editAsLineEdit(at, length, inserted);
    } else {
        // One change instead of one undo command and one relayout per character; the box is
        // switched before a long text arrives, so QLineEdit never lays it out.
        const QString current = text();
        QString next;
        if (at == 0 && length == current.size()) {
            // The whole text replaced: shared, not copied, as undoing a delete of all of it is.
            next = inserted;
        } else {
            next.reserve(after);
            next.append(QStringView(current).left(at));
            next.append(inserted);
            next.append(QStringView(current).mid(at + length));
        }
        if (after > kLaidOutLimit)
            setDrawsItself(true);
        setText(next);
        setCursorPosition(static_cast<int>(at + inserted.size()));
    }
    update();
}

bool TextBox::canUndo() const
{
    if (isReadOnly())
        return false;
    if (m_step)
        return !m_step->undone;
    return !m_drawsItself && isUndoAvailable();
}

bool TextBox::canRedo() const
{
    if (isReadOnly())
        return false;
    if (m_step)
        return m_step->undone;
    return !m_drawsItself && isRedoAvailable();
}

void TextBox::undoStep()
{
    EditStep& step = *m_step;
    apply(step.at, step.inserted.size(), step.removed);
    if (step.selectionStart >= 0) {
        if (step.cursor == step.selectionStart)
            setSelection(step.selectionEnd, step.selectionStart - step.selectionEnd);
        else
            setSelection(step.selectionStart, step.selectionEnd - step.selectionStart);
    } else {
        setCursorPosition(step.cursor);
    }
    step.undone = true;
    m_stepOpen = false;
}

void TextBox::redoStep()
{
    EditStep& step = *m_step;
    apply(step.at, step.removed.size(), step.inserted);
    step.undone = false;
    m_stepOpen = false;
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

QRect TextBox::contentsOfText() const
{
    QStyleOptionFrame panel;
    initStyleOption(&panel);
    return style()->subElementRect(QStyle::SE_LineEditContents, &panel, this).marginsRemoved(textMargins());
}

// Where QLineEdit puts its text: the contents rectangle, and the line within it.
TextBox::Geometry TextBox::geometryOfText() const
{
    const QRect r = contentsOfText();
    const int height = lineHeight();
    const Qt::Alignment direction =
        QStyle::visualAlignment(rightToLeft() ? Qt::RightToLeft : Qt::LeftToRight, alignment());
    int top = r.y() + (r.height() - height + 1) / 2;
    if (direction & Qt::AlignBottom)
        top = r.y() + r.height() - height - kVerticalMargin;
    else if (direction & Qt::AlignTop)
        top = r.y() + kVerticalMargin;
    return {r, QRect(r.x() + kHorizontalMargin, top, r.width() - 2 * kHorizontalMargin, height)};
}

// QLineEdit's: the font's height, or the ink of the text and the composed text where it
// reaches further, as marks stacked on a capital or a fallback font for another script do.
// Past the limit the stretch in view stands for the text.
int TextBox::lineHeight() const
{
    const QString whole = text();
    const QString measured =
        (m_drawsItself ? whole.mid(m_view.first(), m_view.end() - m_view.first()) : whole) + m_view.preedit().text;
    if (measured != m_measured) {
        m_measured = measured;
        m_measuredHeight = m_measured.isEmpty() ? 0 : fontMetrics().boundingRect(m_measured).height();
    }
    return std::max(m_measuredHeight, fontMetrics().height());
}

void TextBox::placeView() const
{
    m_view.place(text(), cursorPosition(), laidOutRightToLeft(), contentsOfText().width() - 2 * kHorizontalMargin);
}

const QTextLayout& TextBox::wholeLayout() const
{
    if (!m_wholeLayout) {
        QString shown = text();
        for (QChar& c : shown)
            if ((c.unicode() < 0x20 && c != u'\t') || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
                c = u' ';
        m_wholeLayout = std::make_unique<QTextLayout>(shown, font());
        QTextOption option;
        option.setTextDirection(laidOutRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
        option.setFlags(QTextOption::IncludeTrailingSpaces);
        m_wholeLayout->setTextOption(option);
        if (composing())
            m_wholeLayout->setPreeditArea(cursorPosition(), m_view.preedit().text);
        m_wholeLayout->beginLayout();
        m_wholeLayout->createLine();
        m_wholeLayout->endLayout();
    }
    return *m_wholeLayout;
}

QRect TextBox::characterRect(int offset) const
{
    const QString whole = text();
    if (offset < 0 || offset >= whole.size())
        return {};
    const int next = offset + (whole.at(offset).isHighSurrogate() && offset + 1 < whole.size() ? 2 : 1);
    if (m_drawsItself)
        placeView();
    const Geometry g = geometryOfText();
    qreal from = 0;
    qreal to = 0;
    int origin = 0;
    if (!m_drawsItself) {
        // QLineEdit tells where its cursor is, not where its line starts: find that from there.
        const QTextLine line = wholeLayout().lineAt(0);
        const int composed = composing() ? static_cast<int>(m_view.preedit().text.size()) : 0;
        const int cursor = cursorPosition() + (composing() ? m_view.preedit().cursor : 0);
        origin = cursorRect().x() + kCursorRectLead - qRound(line.cursorToX(cursor));
        const int at = offset + (offset >= cursorPosition() ? composed : 0);
        from = line.cursorToX(at);
        to = line.cursorToX(at + next - offset);
    } else {
        if (offset < m_view.first() || offset >= m_view.end())
            return {};
        const QTextLine line = m_view.line();
        origin = g.line.left() - m_view.scroll();
        const int at = m_view.layoutPosition(offset);
        from = line.cursorToX(at);
        to = line.cursorToX(at + next - offset);
    }
    return QRectF(origin + std::min(from, to), g.line.top(), std::abs(to - from), g.line.height()).toAlignedRect();
}

int TextBox::offsetAt(const QPoint& point) const
{
    // QLineEdit's hit test changes nothing, though it is not declared const.
    return m_drawsItself ? positionAt(point.x()) : const_cast<TextBox*>(this)->cursorPositionAt(point);
}

int TextBox::positionAt(int x) const
{
    placeView();
    const int inLayout = m_view.line().xToCursor(x - (geometryOfText().line.left() - m_view.scroll()));
    qsizetype offset = m_view.first() + inLayout;
    if (composing() && offset > cursorPosition())
        offset = std::max<qsizetype>(cursorPosition(), offset - m_view.preedit().text.size());
    return static_cast<int>(offset);
}

bool TextBox::cursorShown() const
{
    if (!hasFocus() || isReadOnly() || !m_blinkOn || m_view.preedit().hideCursor)
        return false;
    QStyleOptionFrame panel;
    initStyleOption(&panel);
    return !hasSelectedText() || style()->styleHint(QStyle::SH_BlinkCursorWhenTextSelected, &panel, this);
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
    placeView();
    const Geometry g = geometryOfText();
    painter.setClipRect(g.contents);

    const QTextLine line = m_view.line();
    // As QLineEdit: the baseline stays where the box's font puts it, whatever fonts the text needs.
    const QPoint topLeft = g.line.topLeft() - QPoint(m_view.scroll(), qRound(line.ascent()) - fontMetrics().ascent());
    QList<QTextLayout::FormatRange> selection;
    if (hasSelectedText()) {
        const qsizetype start = std::max<qsizetype>(selectionStart(), m_view.first());
        const qsizetype end = std::min<qsizetype>(selectionEnd(), m_view.end());
        if (start < end) {
            QTextLayout::FormatRange range;
            range.start = static_cast<int>(start - m_view.first());
            range.length = static_cast<int>(end - start);
            range.format.setBackground(palette().brush(QPalette::Highlight));
            range.format.setForeground(palette().brush(QPalette::HighlightedText));
            selection.append(range);
        }
    }
    painter.setPen(palette().text().color());
    m_view.layout().draw(&painter, topLeft, selection, g.contents);
    if (cursorShown())
        m_view.layout().drawCursor(&painter, topLeft, m_view.layoutCursor(),
                                   style()->pixelMetric(QStyle::PM_TextCursorWidth, &panel));
}

void TextBox::restartBlink()
{
    m_blinkOn = true;
    m_blink.stop();
    const int flash = QGuiApplication::styleHints()->cursorFlashTime();
    if (m_drawsItself && hasFocus() && !isReadOnly() && flash >= 2)
        m_blink.start(flash / 2, this);
}

void TextBox::timerEvent(QTimerEvent* event)
{
    if (event->timerId() != m_blink.timerId()) {
        QLineEdit::timerEvent(event);
        return;
    }
    m_blinkOn = !m_blinkOn;
    update();
}

void TextBox::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    restartBlink();
}

void TextBox::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    m_blink.stop();
    if (m_drawsItself && composing()) {
        m_view.setPreedit({});
        update();
    }
}

void TextBox::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange) {
        m_view.setFont(font());
        m_wholeLayout.reset();
    }
    QLineEdit::changeEvent(event);
}

void TextBox::moveTo(int position, bool mark)
{
    commitPreedit();
    if (!mark) {
        deselect();
        setCursorPosition(position);
        return;
    }
    const int anchor = hasSelectedText() ? (cursorPosition() == selectionStart() ? selectionEnd() : selectionStart())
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
    // The step of an edit past the limit is undone here in an ordinary box too.
    if (m_step && !isReadOnly() && (event == QKeySequence::Undo || event == QKeySequence::Redo)) {
        if (event == QKeySequence::Undo && canUndo())
            undoStep();
        else if (event == QKeySequence::Redo && canRedo())
            redoStep();
        event->accept();
        return;
    }
    if (!m_drawsItself) {
        // Typing past the limit is one step, and so is the rest of a run of typing or deleting
        // that an edit of a long text started here.
        const bool continues = m_step && m_stepOpen && !m_step->undone && !hasSelectedText()
            && (TextSteps::typesText(event) || event == QKeySequence::Delete
                || (event->key() == Qt::Key_Backspace && event->modifiers() == Qt::NoModifier));
        if (!isReadOnly() && TextSteps::typesText(event)
            && text().size() - selectionLength() + event->text().size() > kLaidOutLimit) {
            replaceSelection(event->text(), Edit::Typing);
            event->accept();
            return;
        }
        if (!isReadOnly() && continues && keyEditsLongText(event)) {
            event->accept();
            return;
        }
        QLineEdit::keyPressEvent(event);
        return;
    }
    if (!keyEditsLongText(event)) {
        QLineEdit::keyPressEvent(event);
        // QLineEdit offers a selection made by keys as the X selection, but not from a box
        // that shows no text.
        if (event->isAccepted() && QGuiApplication::clipboard()->supportsSelection())
            copySelection(QClipboard::Selection);
        return;
    }
    event->accept();
    if (QGuiApplication::clipboard()->supportsSelection())
        copySelection(QClipboard::Selection);
    // As QLineEdit: the box takes the direction of its text after each key it handles.
    const Qt::LayoutDirection direction = rightToLeft() ? Qt::RightToLeft : Qt::LeftToRight;
    if (layoutDirection() != direction)
        setLayoutDirection(direction);
    restartBlink();
    update();
}

// QLineEdit moves and deletes by its layout, which is empty past the limit, and copies nothing
// from a box that shows no text: these keys are done on the text itself. False for keys left
// to QLineEdit, which handles Home, End, Select All and the rest without a layout.
bool TextBox::keyEditsLongText(QKeyEvent* event)
{
    const int cursor = cursorPosition();
    const bool writable = !isReadOnly();
    // Forward in the text is to the left in right-to-left text, as in QLineEdit.
    const int right = rightToLeft() ? -1 : 1;
    auto selectOrStep = [&](int to) {
        if (!hasSelectedText())
            setSelection(cursor, to - cursor);
    };
    if (event == QKeySequence::Undo || event == QKeySequence::Redo) {
        // Nothing to undo: QLineEdit would clear a box that shows no text.
    } else if (event == QKeySequence::Copy) {
        copySelection(QClipboard::Clipboard);
    } else if (event == QKeySequence::Cut) {
        if (writable && hasSelectedText()) {
            copySelection(QClipboard::Clipboard);
            replaceSelection(QString(), Edit::Selection);
        }
    } else if (event == QKeySequence::DeleteEndOfLine || event == QKeySequence::DeleteCompleteLine) {
        if (writable) {
            if (event == QKeySequence::DeleteEndOfLine)
                setSelection(cursor, static_cast<int>(text().size()) - cursor);
            else
                selectAll();
            copySelection(QClipboard::Clipboard);
            replaceSelection(QString(), Edit::Selection);
        }
    } else if (event == QKeySequence::MoveToNextChar || event == QKeySequence::MoveToPreviousChar) {
        const int step = event == QKeySequence::MoveToNextChar ? right : -right;
        if (hasSelectedText() && TextSteps::arrowsCollapseSelection())
            moveTo(step > 0 ? selectionEnd() : selectionStart(), false);
        else
            moveTo(TextSteps::grapheme(text(), cursor, step), false);
    } else if (event == QKeySequence::SelectNextChar || event == QKeySequence::SelectPreviousChar) {
        moveTo(TextSteps::grapheme(text(), cursor, event == QKeySequence::SelectNextChar ? right : -right), true);
    } else if (event == QKeySequence::MoveToNextWord || event == QKeySequence::SelectNextWord) {
        moveTo(TextSteps::word(text(), cursor, right), event == QKeySequence::SelectNextWord);
    } else if (event == QKeySequence::MoveToPreviousWord || event == QKeySequence::SelectPreviousWord) {
        moveTo(TextSteps::word(text(), cursor, -right), event == QKeySequence::SelectPreviousWord);
    } else if (event == QKeySequence::Delete) {
        if (writable && hasSelectedText())
            replaceSelection(QString(), Edit::Selection);
        else if (writable)
            replace(cursor, TextSteps::grapheme(text(), cursor, 1) - cursor, QString(), Edit::Delete);
    } else if (event == QKeySequence::DeleteEndOfWord || event == QKeySequence::DeleteStartOfWord) {
        if (writable) {
            selectOrStep(TextSteps::word(text(), cursor, event == QKeySequence::DeleteEndOfWord ? 1 : -1));
            replaceSelection(QString(), Edit::Selection);
        }
    } else if (event->key() == Qt::Key_Backspace) {
        if (!writable) {
        } else if (event->modifiers().testFlag(Qt::ControlModifier)) {
            selectOrStep(TextSteps::word(text(), cursor, -1));
            replaceSelection(QString(), Edit::Selection);
        } else if (hasSelectedText()) {
            replaceSelection(QString(), Edit::Selection);
        } else if (cursor > 0) {
            // One code point, as QLineEdit: a letter's marks go one by one.
            const QString near = text().mid(cursor - 2, 2);
            const bool pair = cursor > 1 && near.at(1).isLowSurrogate() && near.at(0).isHighSurrogate();
            replace(cursor - (pair ? 2 : 1), pair ? 2 : 1, QString(), Edit::Backspace);
        }
    } else if (writable && TextSteps::typesText(event)) {
        replaceSelection(event->text(), Edit::Typing);
    } else {
        return false;
    }
    return true;
}

void TextBox::commitPreedit()
{
    if (!m_drawsItself || !composing())
        return;
    QGuiApplication::inputMethod()->commit();
    if (composing()) {
        m_view.setPreedit({});
        update();
    }
}

// QLineEdit's handling, on the text itself: the composed text is drawn at the cursor by this
// box, and what is committed is one edit.
void TextBox::inputMethodEvent(QInputMethodEvent* event)
{
    const QScopedValueRollback<bool> composingHere(m_composingHere, true);
    if (!m_drawsItself) {
        // Kept to tell where QLineEdit draws its characters while it composes.
        QLineEdit::inputMethodEvent(event);
        if (!isReadOnly())
            m_view.setPreedit(InputMethodText::preeditOf(event));
        m_wholeLayout.reset();
        return;
    }
    if (isReadOnly()) {
        event->ignore();
        return;
    }
    const QString commit = event->commitString();
    const bool input =
        !commit.isEmpty() || event->preeditString() != m_view.preedit().text || event->replacementLength() > 0;
    if (input && hasSelectedText())
        replaceSelection(QString(), Edit::Selection);
    const qsizetype cursor = cursorPosition();
    qsizetype after = cursor;
    if (event->replacementStart() <= 0)
        after += commit.size() - std::min(-event->replacementStart(), event->replacementLength());
    if (event->replacementLength() > 0 || !commit.isEmpty())
        replace(std::max<qsizetype>(0, cursor + event->replacementStart()), event->replacementLength(), commit,
                Edit::Typing);
    if (commit.isEmpty() && m_drawsItself && after != cursorPosition())
        setCursorPosition(static_cast<int>(std::clamp<qsizetype>(after, 0, text().size())));

    const InputMethodText window = InputMethodText::around(text(), cursorPosition());
    const int size = static_cast<int>(text().size());
    for (const QInputMethodEvent::Attribute& a : event->attributes()) {
        if (a.type == QInputMethodEvent::Selection) {
            // Positions in what inputMethodQuery showed of the text.
            const int start = std::clamp(static_cast<int>(window.first) + a.start, 0, size);
            const int end = std::clamp(start + a.length, 0, size);
            if (a.length != 0)
                setSelection(start, end - start);
            else
                setCursorPosition(start);
        }
    }
    if (m_drawsItself)
        m_view.setPreedit(InputMethodText::preeditOf(event));
    update();
    updateMicroFocus();
}

QVariant TextBox::inputMethodQuery(Qt::InputMethodQuery query) const
{
    return inputMethodQuery(query, QVariant());
}

// QLineEdit's answers, from the stretch in view; the text is shown a window around the cursor,
// where QLineEdit hands over all of it on every query.
QVariant TextBox::inputMethodQuery(Qt::InputMethodQuery query, QVariant argument) const
{
    if (!m_drawsItself)
        return QLineEdit::inputMethodQuery(query, argument);
    const QString whole = text();
    const qsizetype cursor = cursorPosition();
    const InputMethodText window = InputMethodText::around(whole, cursor);
    const qsizetype anchor = !hasSelectedText() ? cursor
        : cursor == selectionStart()            ? selectionEnd()
                                                : selectionStart();
    switch (query) {
    case Qt::ImCursorRectangle:
        placeView();
        return imRect(m_view.layoutCursor());
    case Qt::ImAnchorRectangle:
        placeView();
        if (anchor < m_view.first() || anchor > m_view.end())
            return imRect(m_view.layoutCursor());
        return imRect(m_view.layoutPosition(anchor));
    case Qt::ImCursorPosition:
        if (const QPointF point = argument.toPointF(); !point.isNull())
            return window.positionOf(positionAt(qRound(point.x())));
        break;
    default:
        break;
    }
    std::optional<InputMethodText::Selection> selection;
    if (hasSelectedText())
        selection = InputMethodText::Selection{selectionStart(), selectionEnd()};
    if (std::optional<QVariant> answer = window.answer(query, whole, cursor, anchor, selection))
        return *answer;
    return QLineEdit::inputMethodQuery(query, argument);
}

// QLineEdit's cursor rectangle: a few pixels either side of the cursor, the line's height.
QRect TextBox::imRect(int layoutPosition) const
{
    QStyleOptionFrame panel;
    initStyleOption(&panel);
    const QTextLine line = m_view.line();
    const int x = qRound(line.cursorToX(layoutPosition));
    const int width = style()->pixelMetric(QStyle::PM_TextCursorWidth, &panel);
    const Geometry g = geometryOfText();
    return QRect(x - kCursorRectLead, 0, width + 9, static_cast<int>(line.height() + 1))
        .translated(g.contents.x() + kHorizontalMargin - m_view.scroll(),
                    g.line.top() - qRound(line.ascent()) + fontMetrics().ascent());
}

void TextBox::mousePressEvent(QMouseEvent* event)
{
    if (!m_drawsItself || event->button() != Qt::LeftButton) {
        QLineEdit::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    commitPreedit();
    const int at = positionAt(event->position().toPoint().x());
    const bool extend = event->modifiers().testFlag(Qt::ShiftModifier);
    moveTo(at, extend);
    m_dragAnchor = extend && hasSelectedText() ? (at == selectionStart() ? selectionEnd() : selectionStart()) : at;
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
    commitPreedit();
    const int at = positionAt(event->position().toPoint().x());
    const int start = TextSteps::word(text(), std::min<int>(at + 1, static_cast<int>(text().size())), -1);
    int end = TextSteps::word(text(), start, 1);
    if (end <= start)
        end = TextSteps::grapheme(text(), start, 1);
    setSelection(start, end - start);
    update();
}

// QLineEdit's menu pastes through QLineEdit, copies nothing from a box that shows no text,
// undoes by clearing it and deletes a character at a time; this one acts on the text itself.
void TextBox::contextMenuEvent(QContextMenuEvent* event)
{
    // As QLineEdit: no menu while an input method composes.
    if (m_drawsItself && composing())
        return;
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
    add(QStringLiteral("&Undo"), QKeySequence::Undo, canUndo(), [this] {
        if (m_step)
            undoStep();
        else
            undo();
    });
    add(QStringLiteral("&Redo"), QKeySequence::Redo, canRedo(), [this] {
        if (m_step)
            redoStep();
        else
            redo();
    });
    menu->addSeparator();
    add(QStringLiteral("Cu&t"), QKeySequence::Cut, writable && selected, [this] {
        copySelection(QClipboard::Clipboard);
        replaceSelection(QString(), Edit::Selection);
    });
    add(QStringLiteral("&Copy"), QKeySequence::Copy, selected, [this] { copySelection(QClipboard::Clipboard); });
    add(QStringLiteral("&Paste"), QKeySequence::Paste, writable && !QGuiApplication::clipboard()->text().isEmpty(),
        [this] { pasteFrom(QClipboard::Clipboard); });
    add(QStringLiteral("Delete"), QKeySequence::Delete, writable && selected,
        [this] { replaceSelection(QString(), Edit::Selection); });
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
