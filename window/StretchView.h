// SPDX-License-Identifier: MIT
#pragma once

#include <QFont>
#include <QList>
#include <QString>
#include <QTextLayout>

#include <memory>

namespace wrenlow {

// What a text box shows of a text too long to lay out whole: a stretch around the cursor, laid
// out and scrolled by the rules QLineEdit applies to its whole text, so the two look alike.
//
// QLineEdit keeps one horizontal scroll offset over the whole line. Here the offset is over the
// stretch; when the stretch has to move, the cursor keeps its place on screen, so the text in
// view stays put, as it does in QLineEdit.
class StretchView {
public:
    // Text an input method is composing at the cursor, with its cursor and formats relative to
    // its own start.
    struct Preedit {
        QString text;
        int cursor = 0;
        bool hideCursor = false;
        QList<QTextLayout::FormatRange> formats;
    };

    StretchView();
    ~StretchView();

    void setFont(const QFont& font);
    // The text changed from `at` on: what lies before stays where it is drawn.
    void changedFrom(qsizetype at);
    // The text was replaced: the next place() starts afresh.
    void forget();
    void setPreedit(const Preedit& preedit);
    const Preedit& preedit() const { return m_preedit; }

    // Lays out the stretch of `whole` around `cursor`, as a paragraph of the given direction, and
    // scrolls it so the cursor shows in a line `width` pixels wide.
    void place(const QString& whole, qsizetype cursor, bool rightToLeft, int width);

    qsizetype first() const { return m_first; }
    qsizetype end() const { return m_first + m_length; }
    const QTextLayout& layout() const { return *m_layout; }
    QTextLine line() const { return m_layout->lineAt(0); }
    // Where the stretch's x = 0 is, left of the line's left edge.
    int scroll() const { return m_scroll; }
    // The position in the layout of the text's `offset`, which must lie in the stretch; the
    // composed text sits at the cursor.
    int layoutPosition(qsizetype offset) const;
    int layoutCursor() const;

private:
    void layOut(const QString& whole, qsizetype first, qsizetype length, bool rightToLeft);
    int cursorX() const;

    QFont m_font;
    Preedit m_preedit;
    std::unique_ptr<QTextLayout> m_layout;
    qsizetype m_first = 0;
    qsizetype m_length = 0;
    qsizetype m_cursor = 0;
    int m_scroll = 0;
    bool m_laidOut = false;
    bool m_lost = true;
    bool m_rightToLeft = false;
};

} // namespace wrenlow
