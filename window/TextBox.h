// SPDX-License-Identifier: MIT
#pragma once

#include <QClipboard>
#include <QLineEdit>

class QTextLayout;

namespace wrenlow {

// A single-line text box without a length limit that stays quick with any amount of text.
//
// QLineEdit lays out and draws its whole text on every change and every paint, a cursor blink
// included: with 10 MB in it each paint takes seconds and the window never catches up. Up to
// kLaidOutLimit characters this box is a plain QLineEdit. Beyond, it keeps the whole text in
// QLineEdit (read by text(), edited by its keys, undone by its history) but with nothing for
// it to lay out, and draws, moves through and hit-tests only a stretch of the text around the
// cursor itself. A paste that makes the text that long replaces it in one step, without the
// one undo record per character QLineEdit would make.
class TextBox : public QLineEdit {
    Q_OBJECT

public:
    // Texts up to this many characters are laid out whole: a datagram's worth, 65,507 bytes,
    // stays an ordinary box, and laying it out takes a few milliseconds.
    static constexpr qsizetype kLaidOutLimit = 65536;

    explicit TextBox(const QString& text, QWidget* parent = nullptr);

    // Whether the text is past kLaidOutLimit and this box draws it itself.
    bool drawsItself() const { return m_drawsItself; }

    // Replaces the selection, or inserts at the cursor, as a paste does.
    void insertText(const QString& text);

    // Where the character at `offset` is drawn, in the box's coordinates; empty when it is out
    // of view. And the other way: the cursor position nearest to `point`.
    QRect characterRect(int offset);
    int offsetAt(const QPoint& point);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    struct Stretch;

    void pasteFrom(QClipboard::Mode mode);
    void copySelection(QClipboard::Mode mode) const;
    void followLength();
    void setDrawsItself(bool drawsItself);
    QRect textRect() const;
    Stretch stretchInView();
    int positionAt(int x);
    int graphemeStep(int from, int direction) const;
    int wordStep(int from, int direction) const;
    void moveTo(int position, bool mark);

    bool m_drawsItself = false;
    // First character in view while the box draws itself.
    qsizetype m_first = 0;
    int m_dragAnchor = -1;
};

} // namespace wrenlow
