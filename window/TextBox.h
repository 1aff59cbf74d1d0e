// SPDX-License-Identifier: MIT
#pragma once

#include "DatagramSizes.h"
#include "EditStep.h"
#include "StretchView.h"

#include <QBasicTimer>
#include <QClipboard>
#include <QLineEdit>

#include <memory>
#include <optional>

class QTextLayout;

namespace wrenlow {

// A single-line text box without a length limit that stays quick with any amount of text.
//
// QLineEdit lays out and draws its whole text on every change and every paint, a cursor blink
// included: with 10 MB in it each paint takes seconds and the window never catches up. Up to
// kLaidOutLimit characters this box is a plain QLineEdit. Beyond, it keeps the whole text in
// QLineEdit (read by text()) but with nothing for it to lay out, and draws, moves through,
// hit-tests and composes input-method text in a stretch around the cursor itself (StretchView).
//
// QLineEdit records one undo command per character an edit removes or inserts: deleting a long
// selection costs seconds and about 13 bytes a character. Past the limit, and on the way past
// it in either direction, every edit is one step instead, and only the last step is kept.
class TextBox : public QLineEdit {
    Q_OBJECT

public:
    // Texts up to this many characters are laid out whole: a datagram's worth, 65,507 bytes,
    // stays an ordinary box, and laying it out takes a few milliseconds.
    static constexpr qsizetype kLaidOutLimit = 65536;
    static_assert(kLaidOutLimit >= qsizetype(kMaxPayloadIPv4));

    explicit TextBox(const QString& text, QWidget* parent = nullptr);
    ~TextBox() override;

    // Whether the text is past kLaidOutLimit and this box draws it itself.
    bool drawsItself() const { return m_drawsItself; }

    // Replaces the selection, or inserts at the cursor, as a paste does.
    void insertText(const QString& text);

    // Where the character at `offset` is drawn, in the box's coordinates; empty when it is out
    // of view. And the other way: the cursor position nearest to `point`.
    QRect characterRect(int offset) const;
    int offsetAt(const QPoint& point) const;

    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    // Hides QLineEdit's, which input methods call by name with a point to hit-test.
    Q_INVOKABLE QVariant inputMethodQuery(Qt::InputMethodQuery query, QVariant argument) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    using Edit = EditStep::Kind;
    struct Geometry {
        QRect contents;
        QRect line;
    };

    void replace(qsizetype at, qsizetype length, const QString& inserted, Edit kind);
    void apply(qsizetype at, qsizetype length, const QString& inserted);
    void editAsLineEdit(qsizetype at, qsizetype length, const QString& inserted);
    void replaceSelection(const QString& inserted, Edit kind);
    bool canUndo() const;
    bool canRedo() const;
    void undoStep();
    void redoStep();
    bool keyEditsLongText(QKeyEvent* event);
    void pasteFrom(QClipboard::Mode mode);
    void copySelection(QClipboard::Mode mode) const;
    void textChangedHere();
    void cursorMovedHere();
    void setDrawsItself(bool drawsItself);
    bool rightToLeft() const;
    bool laidOutRightToLeft() const;
    QRect contentsOfText() const;
    // Past the limit, of the stretch as last placed.
    int lineHeight() const;
    Geometry geometryOfText() const;
    void placeView() const;
    const QTextLayout& wholeLayout() const;
    QRect imRect(int layoutPosition) const;
    int positionAt(int x) const;
    void moveTo(int position, bool mark);
    bool cursorShown() const;
    void restartBlink();
    void commitPreedit();
    // Whether an input method is composing; kept for an ordinary box too.
    bool composing() const { return !m_view.preedit().text.isEmpty(); }

    bool m_drawsItself = false;
    mutable StretchView m_view;
    // The whole text laid out as QLineEdit lays it out, for the rectangles of its characters.
    mutable std::unique_ptr<QTextLayout> m_wholeLayout;
    mutable std::optional<bool> m_rightToLeft;
    // What lineHeight() measured last, and its ink's height.
    mutable QString m_measured;
    mutable int m_measuredHeight = 0;
    std::unique_ptr<EditStep> m_step;
    // Whether the next edit may join m_step: nothing has moved the cursor since.
    bool m_stepOpen = false;
    bool m_editing = false;
    bool m_composingHere = false;
    QBasicTimer m_blink;
    bool m_blinkOn = true;
    int m_dragAnchor = -1;
};

} // namespace wrenlow
