// SPDX-License-Identifier: MIT
#include "FindField.h"

#include "OutputList.h"
#include "OutputListAccessible.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollBar>
#include <QStyle>

namespace wrenlow {

namespace {

// Of the list's width: room for what is typed, while most of the rows above it still show.
constexpr double kWidthShare = 0.55;

} // namespace

FindField::FindField(OutputList* list, QWidget* form) : QLineEdit(form), m_list(list), m_status(new QLabel(this))
{
    setObjectName(QStringLiteral("findField"));
    setAccessibleName(QStringLiteral("Find"));
    setPlaceholderText(QStringLiteral("Find"));
    setClearButtonEnabled(false);
    // Outside the tab cycles, which stay as they are; Ctrl+F brings the focus here.
    setFocusPolicy(Qt::ClickFocus);
    m_status->setObjectName(QStringLiteral("findStatus"));
    m_status->setForegroundRole(QPalette::PlaceholderText);
    m_status->hide();
    hide();
    connect(this, &QLineEdit::textEdited, m_list, &OutputList::findFromFoundLine);
    connect(m_list, &OutputList::lineSearched, this, &FindField::searched);
}

void FindField::open()
{
    QWidget* focused = QApplication::focusWidget();
    if (!isVisible())
        m_focusBefore = focused != this ? focused : nullptr;
    place();
    show();
    raise();
    setFocus(Qt::ShortcutFocusReason);
    selectAll();
}

void FindField::close()
{
    hide();
    say(QString());
    m_list->clearFoundLine();
    if (m_focusBefore && m_focusBefore->isEnabled() && m_focusBefore->isVisible())
        m_focusBefore->setFocus(Qt::OtherFocusReason);
    else
        focusNextChild();
}

// Over the lower edge of the list, beside its scroll bar, inside its frame.
void FindField::place()
{
    const QRect list = m_list->geometry();
    const int frame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, m_list);
    const int bar = m_list->scrollBar()->isVisible() ? m_list->scrollBar()->width() : 0;
    const int width = static_cast<int>(list.width() * kWidthShare);
    const int height = std::min(sizeHint().height(), list.height() / 2);
    setGeometry(list.right() - frame - bar - width + 1, list.bottom() - frame - height + 1, width, height);
    const int statusWidth = m_status->fontMetrics().horizontalAdvance(kNoMatch.toString()) + 2 * frame + 4;
    m_status->setGeometry(width - statusWidth - frame, 0, statusWidth, height);
    setTextMargins(0, 0, statusWidth, 0);
}

void FindField::searched(qsizetype row)
{
    say(row < 0 && !text().isEmpty() ? kNoMatch.toString() : QString());
    // The field keeps the focus, so a screen reader presents what it says of itself: the found
    // line, when it came and its bytes, as the row's own item says them.
    if (row >= 0)
        setAccessibleDescription(OutputListAccessible::rowWords(m_list, row));
}

// Shown in the field, and told to assistive technology as its description.
void FindField::say(const QString& words)
{
    m_status->setText(words);
    m_status->setVisible(!words.isEmpty());
    setAccessibleDescription(words);
}

bool FindField::event(QEvent* event)
{
    // These keys are the field's own while it has the focus, whatever shortcuts say.
    if (event->type() == QEvent::ShortcutOverride) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Escape || key->key() == Qt::Key_F3
            || (key->matches(QKeySequence::Copy) && !hasSelectedText())) {
            event->accept();
            return true;
        }
    }
    return QLineEdit::event(event);
}

void FindField::keyPressEvent(QKeyEvent* event)
{
    const bool back = event->modifiers().testFlag(Qt::ShiftModifier);
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_F3:
        m_list->findLine(text(), !back);
        event->accept();
        return;
    case Qt::Key_Escape:
        close();
        event->accept();
        return;
    case Qt::Key_Menu:
    case Qt::Key_F10:
        // Not every platform turns them into a menu event.
        if ((event->key() == Qt::Key_Menu || back) && m_list->foundLine() >= 0) {
            m_list->openRowMenu(m_list->foundLine());
            event->accept();
            return;
        }
        break;
    default:
        break;
    }
    if (event->matches(QKeySequence::Copy) && !hasSelectedText()) {
        if (m_list->foundLine() >= 0)
            m_list->copyLine(m_list->foundLine());
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

// The Menu key and Shift+F10 reach a line: the found one's menu, as a right click on it gives.
void FindField::contextMenuEvent(QContextMenuEvent* event)
{
    if (event->reason() == QContextMenuEvent::Keyboard && m_list->foundLine() >= 0) {
        // The key itself may have opened it already.
        if (m_list->menuRow() < 0)
            m_list->openRowMenu(m_list->foundLine());
        event->accept();
        return;
    }
    QLineEdit::contextMenuEvent(event);
}

} // namespace wrenlow
