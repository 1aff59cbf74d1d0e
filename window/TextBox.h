// SPDX-License-Identifier: MIT
#pragma once

#include "DatagramSizes.h"

#include <QLineEdit>

#include <memory>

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
//
// Each job is done by a part the box owns: TextBoxGeometry, TextBoxPainter, TextBoxEditor,
// TextBoxInputMethod, TextBoxKeys, TextBoxMouse and the menu. The overrides hand events to them.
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
    // The box's parts reach QLineEdit's style option, cursor rectangle and micro focus, which
    // are protected, and switch the box to drawing itself before a long text arrives.
    friend class TextBoxGeometry;
    friend class TextBoxPainter;
    friend class TextBoxEditor;
    friend class TextBoxInputMethod;
    struct Parts;

    void textChangedHere();
    void cursorMovedHere();
    void setDrawsItself(bool drawsItself);

    bool m_drawsItself = false;
    std::unique_ptr<Parts> m_parts;
};

} // namespace wrenlow
