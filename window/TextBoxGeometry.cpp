// SPDX-License-Identifier: MIT
#include "TextBoxGeometry.h"

#include "TextBox.h"

#include <QStyle>
#include <QStyleOptionFrame>
#include <QTextLayout>

#include <algorithm>

namespace wrenlow {

namespace {

// QLineEdit's own margins between its contents rectangle and its text.
constexpr int kHorizontalMargin = 2;
constexpr int kVerticalMargin = 1;
// QLineEdit's cursor rectangle reaches this far left of the cursor.
constexpr int kCursorRectLead = 5;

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

TextBoxGeometry::TextBoxGeometry(const TextBox& box) : m_box(box) {}

TextBoxGeometry::~TextBoxGeometry() = default;

void TextBoxGeometry::textChanged()
{
    m_rightToLeft.reset();
    m_wholeLayout.reset();
}

void TextBoxGeometry::setFont(const QFont& font)
{
    m_view.setFont(font);
    m_wholeLayout.reset();
}

// QLineEdit lays out its text with the composed text in it, and the direction comes from the
// first letter of both: composing Latin at the start of Hebrew turns the line left to right.
bool TextBoxGeometry::laidOutRightToLeft() const
{
    if (!composing())
        return rightToLeft();
    const QString whole = m_box.text();
    const qsizetype cursor = m_box.cursorPosition();
    if (const auto before = firstStrongIsRightToLeft(QStringView(whole).left(cursor)))
        return *before;
    if (const auto composed = firstStrongIsRightToLeft(m_view.preedit().text))
        return *composed;
    return firstStrongIsRightToLeft(QStringView(whole).mid(cursor)).value_or(false);
}

bool TextBoxGeometry::rightToLeft() const
{
    // QLineEdit's rule: the first strong letter decides. Cached, as that may lie far in.
    if (!m_rightToLeft)
        m_rightToLeft = m_box.text().isRightToLeft();
    return *m_rightToLeft;
}

QRect TextBoxGeometry::contentsOfText() const
{
    QStyleOptionFrame panel;
    m_box.initStyleOption(&panel);
    return m_box.style()
        ->subElementRect(QStyle::SE_LineEditContents, &panel, &m_box)
        .marginsRemoved(m_box.textMargins());
}

// Where QLineEdit puts its text: the contents rectangle, and the line within it.
TextBoxGeometry::Rects TextBoxGeometry::rects() const
{
    const QRect r = contentsOfText();
    const int height = lineHeight();
    const Qt::Alignment direction =
        QStyle::visualAlignment(rightToLeft() ? Qt::RightToLeft : Qt::LeftToRight, m_box.alignment());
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
int TextBoxGeometry::lineHeight() const
{
    const QString whole = m_box.text();
    const QString measured = (m_box.drawsItself() ? whole.mid(m_view.first(), m_view.end() - m_view.first()) : whole)
        + m_view.preedit().text;
    if (measured != m_measured) {
        m_measured = measured;
        m_measuredHeight = m_measured.isEmpty() ? 0 : m_box.fontMetrics().boundingRect(m_measured).height();
    }
    return std::max(m_measuredHeight, m_box.fontMetrics().height());
}

void TextBoxGeometry::place() const
{
    m_view.place(m_box.text(), m_box.cursorPosition(), laidOutRightToLeft(),
                 contentsOfText().width() - 2 * kHorizontalMargin);
}

const QTextLayout& TextBoxGeometry::wholeLayout() const
{
    if (!m_wholeLayout) {
        QString shown = m_box.text();
        for (QChar& c : shown)
            if ((c.unicode() < 0x20 && c != u'\t') || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
                c = u' ';
        m_wholeLayout = std::make_unique<QTextLayout>(shown, m_box.font());
        QTextOption option;
        option.setTextDirection(laidOutRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
        option.setFlags(QTextOption::IncludeTrailingSpaces);
        m_wholeLayout->setTextOption(option);
        if (composing())
            m_wholeLayout->setPreeditArea(m_box.cursorPosition(), m_view.preedit().text);
        m_wholeLayout->beginLayout();
        m_wholeLayout->createLine();
        m_wholeLayout->endLayout();
    }
    return *m_wholeLayout;
}

QRect TextBoxGeometry::characterRect(int offset) const
{
    const QString whole = m_box.text();
    if (offset < 0 || offset >= whole.size())
        return {};
    const int next = offset + (whole.at(offset).isHighSurrogate() && offset + 1 < whole.size() ? 2 : 1);
    if (m_box.drawsItself())
        place();
    const Rects g = rects();
    qreal from = 0;
    qreal to = 0;
    int origin = 0;
    if (!m_box.drawsItself()) {
        // QLineEdit tells where its cursor is, not where its line starts: find that from there.
        const QTextLine line = wholeLayout().lineAt(0);
        const int composed = composing() ? static_cast<int>(m_view.preedit().text.size()) : 0;
        const int cursor = m_box.cursorPosition() + (composing() ? m_view.preedit().cursor : 0);
        origin = m_box.cursorRect().x() + kCursorRectLead - qRound(line.cursorToX(cursor));
        const int at = offset + (offset >= m_box.cursorPosition() ? composed : 0);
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

int TextBoxGeometry::offsetAt(const QPoint& point) const
{
    // QLineEdit's hit test changes nothing, though it is not declared const.
    return m_box.drawsItself() ? positionAt(point.x()) : const_cast<TextBox&>(m_box).cursorPositionAt(point);
}

int TextBoxGeometry::positionAt(int x) const
{
    place();
    const int inLayout = m_view.line().xToCursor(x - (rects().line.left() - m_view.scroll()));
    qsizetype offset = m_view.first() + inLayout;
    if (composing() && offset > m_box.cursorPosition())
        offset = std::max<qsizetype>(m_box.cursorPosition(), offset - m_view.preedit().text.size());
    return static_cast<int>(offset);
}

// QLineEdit's cursor rectangle: a few pixels either side of the cursor, the line's height.
QRect TextBoxGeometry::imRect(int layoutPosition) const
{
    QStyleOptionFrame panel;
    m_box.initStyleOption(&panel);
    const QTextLine line = m_view.line();
    const int x = qRound(line.cursorToX(layoutPosition));
    const int width = m_box.style()->pixelMetric(QStyle::PM_TextCursorWidth, &panel);
    const Rects g = rects();
    return QRect(x - kCursorRectLead, 0, width + 9, static_cast<int>(line.height() + 1))
        .translated(g.contents.x() + kHorizontalMargin - m_view.scroll(),
                    g.line.top() - qRound(line.ascent()) + m_box.fontMetrics().ascent());
}

} // namespace wrenlow
