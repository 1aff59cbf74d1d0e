// SPDX-License-Identifier: MIT
#include "StretchView.h"

#include <algorithm>
#include <optional>

namespace wrenlow {

namespace {

// Characters laid out around the cursor: many times what fits in view even in a narrow font, few
// enough to lay out in well under a millisecond.
constexpr qsizetype kStretch = 2048;
// The most laid out, for text so narrow (marks, joiners) that kStretch does not fill the view.
constexpr qsizetype kMostStretch = 65536;
// The stretch moves once the cursor comes this close to one of its ends inside the text.
constexpr qsizetype kMargin = kStretch / 4;
// How far a stretch's end moves to keep a character whole: more marks than this on one letter
// are split, far out of view.
constexpr int kMostJoined = 32;

bool joinsPrevious(QChar c)
{
    return c.isLowSurrogate() || c.isMark();
}

qsizetype wholeBefore(const QString& whole, qsizetype at)
{
    for (int i = 0; i < kMostJoined && at > 0 && at < whole.size() && joinsPrevious(whole.at(at)); ++i)
        --at;
    return at;
}

qsizetype wholeAfter(const QString& whole, qsizetype at)
{
    for (int i = 0; i < kMostJoined && at > 0 && at < whole.size() && joinsPrevious(whole.at(at)); ++i)
        ++at;
    return at;
}

} // namespace

StretchView::StretchView() : m_layout(std::make_unique<QTextLayout>()) {}

StretchView::~StretchView() = default;

void StretchView::setFont(const QFont& font)
{
    m_font = font;
    m_laidOut = false;
}

void StretchView::changedFrom(qsizetype at)
{
    // QLineEdit keeps its scroll over the whole line, so what lies before the change stays put;
    // a change before the stretch moves everything in it by an amount not known here.
    if (at < m_first)
        m_lost = true;
    m_laidOut = false;
}

void StretchView::forget()
{
    m_lost = true;
    m_first = 0;
    m_length = 0;
    m_laidOut = false;
}

void StretchView::setPreedit(const Preedit& preedit)
{
    m_preedit = preedit;
    m_laidOut = false;
}

int StretchView::layoutPosition(qsizetype offset) const
{
    const qsizetype composed = !m_preedit.text.isEmpty() && offset >= m_cursor ? m_preedit.text.size() : 0;
    return static_cast<int>(offset - m_first + composed);
}

int StretchView::layoutCursor() const
{
    return static_cast<int>(m_cursor - m_first) + (m_preedit.text.isEmpty() ? 0 : m_preedit.cursor);
}

int StretchView::cursorX() const
{
    return qRound(line().cursorToX(layoutCursor()));
}

void StretchView::layOut(const QString& whole, qsizetype first, qsizetype length, bool rightToLeft)
{
    QString shown = whole.mid(first, length);
    // As QLineEdit shows them: control characters as spaces, so no font draws boxes for them.
    for (QChar& c : shown)
        if ((c.unicode() < 0x20 && c != u'\t') || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = u' ';
    m_layout = std::make_unique<QTextLayout>(shown, m_font);
    m_layout->setCacheEnabled(true);
    QTextOption option;
    // The direction of the whole text, which the stretch's own first letters need not share.
    option.setTextDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
    option.setFlags(QTextOption::IncludeTrailingSpaces);
    m_layout->setTextOption(option);
    if (!m_preedit.text.isEmpty()) {
        const int at = static_cast<int>(m_cursor - first);
        m_layout->setPreeditArea(at, m_preedit.text);
        QList<QTextLayout::FormatRange> formats = m_preedit.formats;
        for (QTextLayout::FormatRange& range : formats)
            range.start += at;
        m_layout->setFormats(formats);
    }
    // One line without a width, as QLineEdit lays out: it starts at x = 0 in either direction.
    m_layout->beginLayout();
    m_layout->createLine();
    m_layout->endLayout();
    m_first = first;
    m_length = length;
    m_laidOut = true;
}

void StretchView::place(const QString& whole, qsizetype cursor, bool rightToLeft, int width)
{
    const qsizetype size = whole.size();
    cursor = std::clamp<qsizetype>(cursor, 0, size);
    if (rightToLeft != m_rightToLeft || (!m_preedit.text.isEmpty() && cursor != m_cursor))
        m_laidOut = false;
    m_rightToLeft = rightToLeft;
    m_first = std::min(m_first, size);
    m_length = std::min(m_length, size - m_first);

    auto around = [&](qsizetype span) {
        const qsizetype from = std::max<qsizetype>(0, std::min(cursor - span / 2, size - span));
        const qsizetype first = wholeBefore(whole, from);
        m_cursor = cursor;
        layOut(whole, first, wholeAfter(whole, std::min(size, first + span)) - first, rightToLeft);
    };

    // Where on the line the cursor is to be, when the stretch moves.
    std::optional<int> screenX;
    if (m_lost || cursor < m_first || cursor > end()) {
        // A cursor arriving from before the view shows at the edge where the text starts, one
        // from after it at the other edge, as QLineEdit scrolls.
        const bool before = cursor < m_first || (m_lost && cursor == m_first);
        screenX = before != rightToLeft ? -1 : width;
        m_lost = false;
    } else if ((cursor - m_first < kMargin && m_first > 0) || (end() - cursor < kMargin && end() < size)) {
        m_cursor = cursor;
        if (!m_laidOut)
            layOut(whole, m_first, m_length, rightToLeft);
        screenX = cursorX() - m_scroll;
    }
    qsizetype span = kStretch;
    if (screenX) {
        around(span);
        m_scroll = cursorX() - *screenX;
    } else {
        m_cursor = cursor;
        if (!m_laidOut)
            layOut(whole, m_first, m_length, rightToLeft);
    }

    for (;;) {
        // QLineEdit's rules, with the ends of the stretch that are not ends of the text left out.
        const int used = qRound(line().naturalTextWidth()) + 1;
        const int x = cursorX();
        const bool leftIsEnd = rightToLeft ? end() == size : m_first == 0;
        const bool rightIsEnd = rightToLeft ? m_first == 0 : end() == size;
        int scroll = m_scroll;
        if (x - scroll >= width)
            scroll = x - width + 1;
        else if (x - scroll < 0 && scroll < used)
            scroll = x;
        else if (rightIsEnd && used - scroll < width)
            scroll = used - width + 1;
        else if (leftIsEnd)
            scroll = std::max(0, scroll);
        const bool filled = (leftIsEnd || scroll >= 0) && (rightIsEnd || scroll + width <= used);
        if (filled || span >= kMostStretch) {
            m_scroll = scroll;
            return;
        }
        const int keep = x - scroll;
        span *= 4;
        around(span);
        m_scroll = cursorX() - keep;
    }
}

} // namespace wrenlow
