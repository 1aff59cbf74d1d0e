// SPDX-License-Identifier: MIT
// The text box past the length it lays out whole: the keys, the mouse, the clipboard and the
// picture must work on the whole text as they do in an ordinary box.
#include "TextBox.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPainter>
#include <QScopeGuard>
#include <QTest>
#include <QTestEventList>
#include <QTextCharFormat>
#include <QTextLayout>
#include <QtMath>

#include <algorithm>
#include <cstdlib>
#include <limits>

using wrenlow::TextBox;

namespace {

constexpr int kTimeoutMs = 10000;
QAction* menuAction(TextBox& box, QKeySequence::StandardKey key)
{
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(10, 10), box.mapToGlobal(QPoint(10, 10)));
    QApplication::sendEvent(&box, &menuEvent);
    QMenu* menu = nullptr;
    if (!QTest::qWaitFor([&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) != nullptr; },
                         kTimeoutMs))
        return nullptr;
    for (QAction* action : menu->actions())
        if (action->shortcut() == QKeySequence(key))
            return action;
    return nullptr;
}

// The box's frame, left out of what a grab is searched for.
constexpr int kFrame = 2;
// A column with this many inverted pixels is the cursor's.
constexpr int kCursorLeast = 6;

// Past the limit, ending in two words to move between.
QString longText()
{
    return QString(TextBox::kLaidOutLimit, u'x') + QStringLiteral(" alpha beta");
}

const QString kUntouched = QStringLiteral("(clipboard untouched)");

} // namespace

class TestTextBox : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void keys_data();
    void keys();
    void looksAlike_data();
    void looksAlike();
    void blinks_data();
    void blinks();
    void click();
    void scrolling();
    void menuPaste();
    void oneStep_data();
    void oneStep();
    void inputMethodSeesAWindow();
    void backWithinTheLimit();
    void accessible_data();
    void accessible();
};

void TestTextBox::initTestCase()
{
    // A cursor that does not blink is there in every grab.
    QApplication::setCursorFlashTime(0);
    // Letters in pure red on white, so a grab tells them from the cursor, which inverts.
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::Text, Qt::red);
    palette.setColor(QPalette::Base, Qt::white);
    QApplication::setPalette(palette);
}

void TestTextBox::keys_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QTestEventList>("events");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("cursorFromEnd");
    QTest::addColumn<QString>("clipboard");
    QTest::addColumn<bool>("drawsItself");

    const QString big = longText();
    {
        QTestEventList e;
        e.addKeyClicks(QStringLiteral("!?"));
        QTest::newRow("typing at the end") << big << e << big + QStringLiteral("!?") << 0 << kUntouched << true;
    }
    {
        QTestEventList e;
        e.addKeyClick(Qt::Key_Backspace);
        QTest::newRow("backspace") << big << e << big.chopped(1) << 0 << kUntouched << true;
    }
    {
        QTestEventList e;
        e.addKeyClick(Qt::Key_Left);
        e.addKeyClick(Qt::Key_Left);
        e.addKeyClicks(QStringLiteral("Z"));
        QTest::newRow("left twice, then type")
            << big << e << big.chopped(2) + QStringLiteral("Zta") << 2 << kUntouched << true;
    }
    {
        QTestEventList e;
        e.addKeyClick(Qt::Key_Left, Qt::ControlModifier);
        e.addKeyClicks(QStringLiteral("Q"));
        QTest::newRow("word left, then type")
            << big << e << big.chopped(4) + QStringLiteral("Qbeta") << 4 << kUntouched << true;
    }
    {
        QTestEventList e;
        e.addKeyClick(Qt::Key_Home);
        e.addKeyClick(Qt::Key_Delete);
        QTest::newRow("delete at the start") << big << e << big.mid(1) << int(big.size() - 1) << kUntouched << true;
    }
    {
        QTestEventList e;
        e.addKeyClick(Qt::Key_Left);
        e.addKeyClick(Qt::Key_Delete);
        const QString smile = QStringLiteral("\U0001F600");
        QTest::newRow("a surrogate pair is one step and one deletion")
            << big + smile << e << big << 0 << kUntouched << true;
    }
    {
        QTestEventList e;
        e.addKeyClick(Qt::Key_Left, Qt::ShiftModifier);
        e.addKeyClick(Qt::Key_Left, Qt::ShiftModifier);
        e.addKeyClick(Qt::Key_X, Qt::ControlModifier);
        QTest::newRow("select two, cut") << big << e << big.chopped(2) << 0 << QStringLiteral("ta") << true;
    }
    {
        QTestEventList e;
        e.addKeyClick(Qt::Key_Home, Qt::ShiftModifier);
        e.addKeyClick(Qt::Key_C, Qt::ControlModifier);
        QTest::newRow("select to the start, copy") << big << e << big << int(big.size()) << big << true;
    }
    {
        QTestEventList e;
        e.addKeyClicks(QStringLiteral("!?"));
        e.addKeyClick(Qt::Key_Z, Qt::ControlModifier);
        // QLineEdit would clear the whole text here.
        QTest::newRow("undo takes back what was typed") << big << e << big << 0 << kUntouched << true;
    }
    {
        QTestEventList e;
        e.addKeyClick(Qt::Key_A, Qt::ControlModifier);
        e.addKeyClicks(QStringLiteral("n"));
        QTest::newRow("all replaced: an ordinary box again")
            << big << e << QStringLiteral("n") << 0 << kUntouched << false;
    }
    {
        QTestEventList e;
        e.addKeyClick(Qt::Key_Left);
        e.addKeyClick(Qt::Key_V, Qt::ControlModifier);
        QTest::newRow("paste inside") << big << e << big.chopped(1) + kUntouched + u'a' << 1 << kUntouched << true;
    }
}

void TestTextBox::keys()
{
    QFETCH(QString, text);
    QFETCH(QTestEventList, events);
    QFETCH(QString, expected);
    QFETCH(int, cursorFromEnd);
    QFETCH(QString, clipboard);
    QFETCH(bool, drawsItself);

    QGuiApplication::clipboard()->setText(kUntouched);
    TextBox box(text);
    box.resize(250, 25);
    box.show();
    QVERIFY(QTest::qWaitForWindowActive(&box));
    QVERIFY(box.drawsItself());
    QCOMPARE(box.cursorPosition(), text.size());

    events.simulate(&box);
    QCOMPARE(box.text().size(), expected.size());
    QVERIFY(box.text() == expected);
    QCOMPARE(box.cursorPosition(), expected.size() - cursorFromEnd);
    QCOMPARE(QGuiApplication::clipboard()->text(), clipboard);
    QCOMPARE(box.drawsItself(), drawsItself);
}

// What a grab shows of a box's text: the column the cursor is drawn in, and where the letters'
// dark pixels are.
struct Drawn {
    int cursor = -1;
    QImage dark;

    int darkIn(int from, int to) const
    {
        int sum = 0;
        for (int y = 0; y < dark.height(); ++y)
            for (int x = std::max(0, from); x < std::min(to, dark.width()); ++x)
                sum += dark.pixelIndex(x, y);
        return sum;
    }
    // Dark pixels here with none in the same row of `other` within a pixel either way: letters
    // drawn elsewhere, not a stretch started at another fraction of a pixel.
    int strayFrom(const Drawn& other) const
    {
        int stray = 0;
        for (int y = 0; y < dark.height(); ++y)
            for (int x = 0; x < dark.width(); ++x) {
                if (dark.pixelIndex(x, y) == 0)
                    continue;
                bool near = false;
                for (int dx = -1; dx <= 1 && !near; ++dx)
                    near = x + dx >= 0 && x + dx < other.dark.width() && other.dark.pixelIndex(x + dx, y) != 0;
                stray += near ? 0 : 1;
            }
        return stray;
    }
};

// What drawn() takes for a letter's pixel: red, as the letters are (see initTestCase).
bool isDark(QRgb pixel)
{
    return qRed(pixel) >= 128 && qGreen(pixel) < 128;
}

// The ink of `composed` drawn by itself, underlined as an input method has it, in `font` and
// whatever fonts the machine falls back to for it: glyphs, or boxes for characters no font has.
int inkAlone(const QString& composed, const QFont& font)
{
    QTextLayout layout(composed, font);
    QTextCharFormat underline;
    underline.setUnderlineStyle(QTextCharFormat::SingleUnderline);
    layout.setFormats({{0, static_cast<int>(composed.size()), underline}});
    layout.beginLayout();
    const QTextLine line = layout.createLine();
    layout.endLayout();
    QImage image(qCeil(line.naturalTextWidth()) + 4, qCeil(line.height()) + 4, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setPen(Qt::red);
    layout.draw(&painter, QPointF(2, 2));
    painter.end();
    int ink = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ink += isDark(image.pixel(x, y)) ? 1 : 0;
    return ink;
}

Drawn drawn(TextBox& box)
{
    const QImage image = box.grab().toImage().convertToFormat(QImage::Format_RGB32);
    Drawn d;
    d.dark = QImage(image.size(), QImage::Format_Mono);
    d.dark.fill(0);
    for (int x = kFrame; x < image.width() - kFrame; ++x) {
        int inverted = 0;
        for (int y = kFrame; y < image.height() - kFrame; ++y) {
            // Red letters on white (see initTestCase); the cursor inverts what it covers, which
            // leaves no red in it.
            const QRgb pixel = image.pixel(x, y);
            d.dark.setPixel(x, y, isDark(pixel) ? 1 : 0);
            inverted += qRed(pixel) < 128 ? 1 : 0;
        }
        if (d.cursor < 0 && inverted >= kCursorLeast)
            d.cursor = x;
    }
    return d;
}

// A box of `piece` repeated to at least `size` characters, shown, focused and driven by `events`,
// with `composed` from an input method at its cursor afterwards.
struct Driven {
    Drawn drawn;
    bool drawsItself = false;
    QString head;
    QString tail;
    qsizetype grown = 0;
    // From the start, or (negative) from the end, whichever is nearer.
    qsizetype cursorAt = 0;
    QRect inputCursor;
    int composedInk = 0;
    int composedAlone = 0;
    QRect nearCursor;
};

Driven drive(const QString& piece, qsizetype size, QTestEventList events, const QString& composed)
{
    QString text;
    while (text.size() < size)
        text += piece;
    TextBox box(text);
    box.resize(250, 25);
    box.show();
    box.activateWindow();
    if (!QTest::qWaitForWindowActive(&box))
        return {};
    box.setFocus();
    events.simulate(&box);
    // Painted, as the screen would be before the input method starts composing.
    box.repaint();
    if (!composed.isEmpty()) {
        QTextCharFormat underline;
        underline.setUnderlineStyle(QTextCharFormat::SingleUnderline);
        const QList<QInputMethodEvent::Attribute> attributes{
            {QInputMethodEvent::TextFormat, 0, static_cast<int>(composed.size()), underline},
            {QInputMethodEvent::Cursor, static_cast<int>(composed.size()), 1, QVariant()}};
        QInputMethodEvent compose(composed, attributes);
        QApplication::sendEvent(&box, &compose);
    }
    Driven d;
    d.drawn = drawn(box);
    if (!composed.isEmpty()) {
        // The composed text lies within its own width of the cursor, on one side or the other
        // depending on the directions around it.
        const int width = box.fontMetrics().horizontalAdvance(composed) + 1;
        d.composedInk = d.drawn.darkIn(d.drawn.cursor - width, d.drawn.cursor + width);
        d.composedAlone = inkAlone(composed, box.font());
    }
    d.drawsItself = box.drawsItself();
    d.head = box.text().left(300);
    d.tail = box.text().right(300);
    d.grown = box.text().size() - text.size();
    const int cursor = box.cursorPosition();
    d.cursorAt = cursor < box.text().size() / 2 ? cursor : cursor - box.text().size();
    d.inputCursor = box.inputMethodQuery(Qt::ImCursorRectangle).toRect();
    // The character after the cursor, or the last one at the end.
    const int near = cursor == box.text().size() ? cursor - 1 : cursor;
    d.nearCursor = box.characterRect(near);
    return d;
}

const QString kLatin = QStringLiteral("alpha beta gamma delta ");
const QString kHebrew = QStringLiteral("שלום עולם אבגד הוזח ");
const QString kLatinFirst = QStringLiteral("hello שלום world עולם ");
const QString kHebrewFirst = QStringLiteral("שלום hello עולם world ");
const QString kComposed = QStringLiteral("日本語");
// Capitals with two marks each, which reach above the font's ascent: the ink of the line is then
// taller than the font, and QLineEdit moves its line to fit it. This needs no font but the box's.
const QString kComposedStacked = QStringLiteral("ẪỄỖ");

void TestTextBox::looksAlike_data()
{
    QTest::addColumn<QString>("piece");
    QTest::addColumn<QTestEventList>("events");
    QTest::addColumn<QString>("composed");

    auto keys = [](Qt::Key key, int times, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTestEventList e;
        for (int i = 0; i < times; ++i)
            e.addKeyClick(key, modifiers);
        return e;
    };
    auto then = [](QTestEventList first, const QTestEventList& second) {
        // The list owns its events: each is copied, not shared.
        for (const QTestEvent* event : second)
            first.append(event->clone());
        return first;
    };
    const QTestEventList none;
    const QTestEventList home = keys(Qt::Key_Home, 1);
    QTestEventList typeZ;
    typeZ.addKeyClicks(QStringLiteral("Z"));

    QTest::newRow("Latin, end") << kLatin << none << QString();
    QTest::newRow("Latin, Home") << kLatin << home << QString();
    QTest::newRow("Latin, moved within the view") << kLatin << keys(Qt::Key_Left, 8) << QString();
    QTest::newRow("Latin, moved out of view") << kLatin << keys(Qt::Key_Left, 12, Qt::ControlModifier) << QString();
    QTest::newRow("Latin, back to the end") << kLatin << then(home, keys(Qt::Key_End, 1)) << QString();
    QTest::newRow("Hebrew, end") << kHebrew << none << QString();
    QTest::newRow("Hebrew, Home") << kHebrew << home << QString();
    QTest::newRow("Hebrew, moved within the view") << kHebrew << keys(Qt::Key_Right, 8) << QString();
    QTest::newRow("Hebrew, moved out of view") << kHebrew << keys(Qt::Key_Right, 12, Qt::ControlModifier) << QString();
    QTest::newRow("mixed, Latin first, end") << kLatinFirst << none << QString();
    QTest::newRow("mixed, Latin first, Home") << kLatinFirst << home << QString();
    QTest::newRow("mixed, Hebrew first, end") << kHebrewFirst << none << QString();
    QTest::newRow("mixed, Hebrew first, Home") << kHebrewFirst << home << QString();
    QTest::newRow("composing at the end") << kLatin << none << kComposed;
    QTest::newRow("composing at Home") << kLatin << home << kComposed;
    QTest::newRow("composing in Hebrew") << kHebrew << none << kComposed;
    QTest::newRow("composing letters with stacked marks") << kLatin << none << kComposedStacked;
    QTest::newRow("selection deleted") << kLatin
                                       << then(keys(Qt::Key_Left, 6, Qt::ShiftModifier), keys(Qt::Key_Delete, 1))
                                       << QString();
    QTest::newRow("selection cut") << kLatin
                                   << then(keys(Qt::Key_Left, 6, Qt::ShiftModifier),
                                           keys(Qt::Key_X, 1, Qt::ControlModifier))
                                   << QString();
    QTest::newRow("typed over a selection")
        << kLatin << then(keys(Qt::Key_Left, 6, Qt::ShiftModifier), typeZ) << QString();
    QTest::newRow("selection at Home deleted")
        << kLatin << then(home, then(keys(Qt::Key_Right, 5, Qt::ShiftModifier), keys(Qt::Key_Delete, 1))) << QString();
    QTest::newRow("Hebrew selection deleted")
        << kHebrew << then(keys(Qt::Key_Right, 6, Qt::ShiftModifier), keys(Qt::Key_Delete, 1)) << QString();
    QTest::newRow("backspace") << kLatin << keys(Qt::Key_Backspace, 3) << QString();
}

// A box past the limit looks and behaves as an ordinary one: the same cursor column, the same
// letters at the same places, the same composed text, the same edits.
void TestTextBox::looksAlike()
{
    QFETCH(QString, piece);
    QFETCH(QTestEventList, events);
    QFETCH(QString, composed);

    const Driven small = drive(piece, 2000, events, composed);
    const Driven big = drive(piece, TextBox::kLaidOutLimit + 100, events, composed);
    QVERIFY(!small.drawsItself);
    QVERIFY(big.drawsItself);
    QVERIFY2(small.drawn.cursor >= 0, "the ordinary box draws no cursor");
    QVERIFY2(
        std::abs(small.drawn.cursor - big.drawn.cursor) <= 1,
        qPrintable(
            QStringLiteral("cursor at x = %1, in the ordinary box %2").arg(big.drawn.cursor).arg(small.drawn.cursor)));
    // Letter by letter at the same places, give or take a pixel of antialiasing where the
    // stretch starts at a fraction of a pixel.
    const int stray = big.drawn.strayFrom(small.drawn) + small.drawn.strayFrom(big.drawn);
    QVERIFY2(stray <= small.drawn.darkIn(0, small.drawn.dark.width()) / 50,
             qPrintable(QStringLiteral("%1 dark pixels where the other box has none").arg(stray)));
    if (!composed.isEmpty()) {
        // The ordinary box shows it, so the boxes are compared on something drawn. How much ink
        // that is depends on the fonts; a stroke at another fraction of a pixel may fall short.
        QVERIFY2(small.composedAlone > 0 && small.composedInk >= small.composedAlone * 3 / 4,
                 qPrintable(QStringLiteral("%1 dark pixels composed in the ordinary box, %2 drawn alone")
                                .arg(small.composedInk)
                                .arg(small.composedAlone)));
        // A stroke at another fraction of a pixel falls in two columns, each too light.
        QVERIFY2(std::abs(small.composedInk - big.composedInk) <= small.composedInk / 8,
                 qPrintable(QStringLiteral("%1 dark pixels composed, in the ordinary box %2")
                                .arg(big.composedInk)
                                .arg(small.composedInk)));
    }
    QCOMPARE(big.inputCursor, small.inputCursor);
    QVERIFY2((big.nearCursor.topLeft() - small.nearCursor.topLeft()).manhattanLength() <= 1
                 && std::abs(big.nearCursor.width() - small.nearCursor.width()) <= 1,
             qPrintable(QStringLiteral("(%1, %2) %3 wide, in the ordinary box (%4, %5) %6 wide")
                            .arg(big.nearCursor.x())
                            .arg(big.nearCursor.y())
                            .arg(big.nearCursor.width())
                            .arg(small.nearCursor.x())
                            .arg(small.nearCursor.y())
                            .arg(small.nearCursor.width())));
    QVERIFY(big.head == small.head);
    QVERIFY(big.tail == small.tail);
    QCOMPARE(big.grown, small.grown);
    QCOMPARE(big.cursorAt, small.cursorAt);
}

void TestTextBox::blinks_data()
{
    QTest::addColumn<qsizetype>("size");
    QTest::newRow("ordinary box") << qsizetype(2000);
    QTest::newRow("past the limit") << TextBox::kLaidOutLimit + 100;
}

// The cursor blinks in a long box as in an ordinary one, and a key shows it at once.
void TestTextBox::blinks()
{
    QFETCH(qsizetype, size);
    QApplication::setCursorFlashTime(200);
    const auto steady = qScopeGuard([] { QApplication::setCursorFlashTime(0); });
    QString text;
    while (text.size() < size)
        text += kLatin;
    TextBox box(text);
    box.resize(250, 25);
    box.show();
    QVERIFY(QTest::qWaitForWindowActive(&box));
    box.setFocus();

    QTRY_VERIFY_WITH_TIMEOUT(drawn(box).cursor < 0, kTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(drawn(box).cursor >= 0, kTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(drawn(box).cursor < 0, kTimeoutMs);
    QTest::keyClick(&box, Qt::Key_Left);
    QVERIFY(drawn(box).cursor >= 0);
}

void TestTextBox::click()
{
    TextBox box(longText());
    box.resize(250, 25);
    box.show();
    QVERIFY(QTest::qWaitForWindowActive(&box));
    const qsizetype size = box.text().size();

    // In view at the end: the last characters; a click in the middle lands among them.
    QTest::mouseClick(&box, Qt::LeftButton, Qt::NoModifier, QPoint(125, 12));
    QVERIFY2(box.cursorPosition() < size && box.cursorPosition() > size - 200,
             qPrintable(QString::number(size - box.cursorPosition())));
    // In view at the start: the first characters.
    box.home(false);
    QTest::mouseClick(&box, Qt::LeftButton, Qt::NoModifier, QPoint(125, 12));
    QVERIFY2(box.cursorPosition() > 0 && box.cursorPosition() < 200, qPrintable(QString::number(box.cursorPosition())));
    // A drag selects what it passes over.
    const int from = box.cursorPosition();
    QTest::mousePress(&box, Qt::LeftButton, Qt::NoModifier, QPoint(125, 12));
    QMouseEvent move(QEvent::MouseMove, QPointF(200, 12), box.mapToGlobal(QPointF(200, 12)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&box, &move);
    QTest::mouseRelease(&box, Qt::LeftButton, Qt::NoModifier, QPoint(200, 12));
    QVERIFY(box.hasSelectedText());
    QCOMPARE(box.selectionStart(), from);
    QCOMPARE(box.selectedText(), QString(box.selectedText().size(), u'x'));
}

// As in QLineEdit: a cursor moved left of the view shows at its left edge, one moved right of
// it at its right edge.
void TestTextBox::scrolling()
{
    TextBox box(longText());
    box.resize(250, 25);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    const int size = static_cast<int>(box.text().size());
    QVERIFY(box.characterRect(size - 1).right() > 200);

    box.setCursorPosition(size - 500);
    const QRect left = box.characterRect(size - 500);
    QVERIFY2(left.isValid() && left.left() < 20, qPrintable(QString::number(left.left())));
    box.setCursorPosition(size - 1);
    const QRect right = box.characterRect(size - 2);
    QVERIFY2(right.isValid() && right.right() > 200, qPrintable(QString::number(right.right())));
    QVERIFY(!box.characterRect(size - 500).isValid() || box.characterRect(size - 500).right() < 0);
}

void TestTextBox::menuPaste()
{
    const QString pasted = QString(TextBox::kLaidOutLimit, u'p');
    QGuiApplication::clipboard()->setText(pasted);
    TextBox box(QStringLiteral("ab"));
    box.resize(250, 25);
    box.show();
    QVERIFY(QTest::qWaitForWindowActive(&box));
    box.setCursorPosition(1);

    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, QPoint(10, 10), box.mapToGlobal(QPoint(10, 10)));
    QApplication::sendEvent(&box, &menuEvent);
    QMenu* menu = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) != nullptr, kTimeoutMs);
    QAction* paste = nullptr;
    for (QAction* action : menu->actions())
        if (action->shortcut() == QKeySequence(QKeySequence::Paste))
            paste = action;
    QVERIFY(paste != nullptr);
    paste->trigger();
    menu->close();

    QVERIFY(box.text() == u'a' + pasted + u'b');
    QVERIFY(box.drawsItself());
    QCOMPARE(box.cursorPosition(), 1 + pasted.size());
}

// Removing text brings the box back to an ordinary one, laid out and drawn by QLineEdit.
void TestTextBox::oneStep_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("selectionStart");
    QTest::addColumn<int>("selectionLength");
    QTest::addColumn<QTestEventList>("edit");
    QTest::addColumn<int>("menuKey");
    QTest::addColumn<QString>("expected");

    const QString big = longText();
    const int all = static_cast<int>(big.size());
    const int none = QKeySequence::UnknownKey;
    QTestEventList nothing;
    QTestEventList del;
    del.addKeyClick(Qt::Key_Delete);
    QTestEventList backspace;
    backspace.addKeyClick(Qt::Key_Backspace);
    QTestEventList cut;
    cut.addKeyClick(Qt::Key_X, Qt::ControlModifier);
    QTestEventList typed;
    typed.addKeyClicks(QStringLiteral("abc"));
    QTestEventList backspaces;
    for (int i = 0; i < 3; ++i)
        backspaces.addKeyClick(Qt::Key_Backspace);
    QTestEventList deletes;
    for (int i = 0; i < 3; ++i)
        deletes.addKeyClick(Qt::Key_Delete);
    QTestEventList word;
    word.addKeyClick(Qt::Key_Backspace, Qt::ControlModifier);

    QTest::newRow("all deleted") << big << 0 << all << del << none << QString();
    QTest::newRow("all cut") << big << 0 << all << cut << none << QString();
    QTest::newRow("all backspaced") << big << 0 << all << backspace << none << QString();
    QTest::newRow("all typed over") << big << 0 << all << typed << none << QStringLiteral("abc");
    QTest::newRow("all deleted from the menu") << big << 0 << all << nothing << int(QKeySequence::Delete) << QString();
    QTest::newRow("all cut from the menu") << big << 0 << all << nothing << int(QKeySequence::Cut) << QString();
    QTest::newRow("most deleted, backwards selection")
        << big << all - 3 << 6 - all << del << none << big.left(3) + big.right(3);
    QTest::newRow("middle typed over") << big << 10 << all - 20 << typed << none
                                       << big.left(10) + QStringLiteral("abc") + big.right(10);
    QTest::newRow("three typed") << big << -1 << 0 << typed << none << big + QStringLiteral("abc");
    QTest::newRow("three backspaced") << big << -1 << 0 << backspaces << none << big.chopped(3);
    QTest::newRow("three deleted at the start") << big << 0 << 0 << deletes << none << big.mid(3);
    QTest::newRow("a word backspaced") << big << -1 << 0 << word << none << big.chopped(4);
    const QString edge(TextBox::kLaidOutLimit, u'e');
    QTest::newRow("typed past the limit") << edge << -1 << 0 << typed << none << edge + QStringLiteral("abc");
}

// Each edit of a long text, and each edit on the way past the limit or back, is one step that
// undo takes back whole and redo makes again, leaving the cursor and the selection where a
// plain QLineEdit leaves them.
void TestTextBox::oneStep()
{
    QFETCH(QString, text);
    QFETCH(int, selectionStart);
    QFETCH(int, selectionLength);
    QFETCH(QTestEventList, edit);
    QFETCH(int, menuKey);
    QFETCH(QString, expected);

    TextBox box(text);
    QLineEdit reference(text);
    reference.setMaxLength(std::numeric_limits<int>::max());
    for (QLineEdit* each : {static_cast<QLineEdit*>(&box), &reference}) {
        each->resize(250, 25);
        each->show();
        each->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(each));
        if (selectionStart >= 0)
            each->setSelection(selectionStart, selectionLength);
        edit.simulate(each);
    }
    if (menuKey == QKeySequence::Cut)
        reference.cut();
    else if (menuKey == QKeySequence::Delete)
        reference.del();
    if (menuKey != QKeySequence::UnknownKey) {
        box.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&box));
        QAction* action = menuAction(box, QKeySequence::StandardKey(menuKey));
        QVERIFY(action != nullptr);
        QVERIFY(action->isEnabled());
        action->trigger();
        QApplication::activePopupWidget()->close();
    }
    auto same = [&](const char* when) {
        if (box.text() != reference.text())
            return QStringLiteral("%1: %2 characters, QLineEdit %3")
                .arg(QLatin1String(when))
                .arg(box.text().size())
                .arg(reference.text().size());
        if (box.cursorPosition() != reference.cursorPosition() || box.selectionStart() != reference.selectionStart()
            || box.selectionLength() != reference.selectionLength())
            return QStringLiteral("%1: cursor %2, selection %3+%4; QLineEdit %5, %6+%7")
                .arg(QLatin1String(when))
                .arg(box.cursorPosition())
                .arg(box.selectionStart())
                .arg(box.selectionLength())
                .arg(reference.cursorPosition())
                .arg(reference.selectionStart())
                .arg(reference.selectionLength());
        return QString();
    };
    QVERIFY(box.text() == expected);
    QVERIFY2(same("edited").isEmpty(), qPrintable(same("edited")));
    for (int round = 0; round < 2; ++round) {
        for (QLineEdit* each : {static_cast<QLineEdit*>(&box), &reference})
            QTest::keySequence(each, QKeySequence::Undo);
        QVERIFY(box.text() == text);
        QVERIFY2(same("undone").isEmpty(), qPrintable(same("undone")));
        for (QLineEdit* each : {static_cast<QLineEdit*>(&box), &reference})
            QTest::keySequence(each, QKeySequence::Redo);
        QVERIFY(box.text() == expected);
        QVERIFY2(same("redone").isEmpty(), qPrintable(same("redone")));
    }
}

// An input method is shown a window of a long text around the cursor, and its positions and
// edits are in that window.
void TestTextBox::inputMethodSeesAWindow()
{
    const QString text = QString(10 * TextBox::kLaidOutLimit, u'x') + QStringLiteral(" hello world");
    TextBox box(text);
    box.resize(250, 25);
    box.show();
    QVERIFY(QTest::qWaitForWindowActive(&box));
    const int cursor = static_cast<int>(text.size()) - 5;
    box.setCursorPosition(cursor);

    const QString around = box.inputMethodQuery(Qt::ImSurroundingText).toString();
    const int at = box.inputMethodQuery(Qt::ImCursorPosition).toInt();
    QVERIFY2(around.size() < 4096, qPrintable(QString::number(around.size())));
    QVERIFY(around.left(at).endsWith(QStringLiteral("x hello ")));
    QCOMPARE(around.mid(at), QStringLiteral("world"));
    QCOMPARE(box.inputMethodQuery(Qt::ImAnchorPosition).toInt(), at);
    QCOMPARE(box.inputMethodQuery(Qt::ImAbsolutePosition).toInt(), cursor);
    QCOMPARE(box.inputMethodQuery(Qt::ImTextBeforeCursor).toString(), around.left(at));
    QCOMPARE(box.inputMethodQuery(Qt::ImTextAfterCursor).toString(), QStringLiteral("world"));

    // A selection the input method asks for, in its window's positions.
    QInputMethodEvent select(QString(), {{QInputMethodEvent::Selection, at, 5, QVariant()}});
    QApplication::sendEvent(&box, &select);
    QCOMPARE(box.selectedText(), QStringLiteral("world"));
    QCOMPARE(box.inputMethodQuery(Qt::ImCurrentSelection).toString(), QStringLiteral("world"));
    box.setCursorPosition(cursor);

    // Replacing what precedes the cursor, as an input method's correction does.
    QInputMethodEvent correct;
    correct.setCommitString(QStringLiteral("HELLO "), -6, 6);
    QApplication::sendEvent(&box, &correct);
    QVERIFY(box.text().endsWith(QStringLiteral("x HELLO world")));
    QCOMPARE(box.text().size(), text.size());
    QCOMPARE(box.cursorPosition(), cursor);
    QVERIFY(box.drawsItself());
}

void TestTextBox::backWithinTheLimit()
{
    TextBox box(longText());
    box.show();
    QVERIFY(box.drawsItself());
    QCOMPARE(box.echoMode(), QLineEdit::NoEcho);
    box.setSelection(0, 100);
    box.del();
    QVERIFY(!box.drawsItself());
    QCOMPARE(box.echoMode(), QLineEdit::Normal);
    QCOMPARE(box.text(), longText().mid(100));
    QVERIFY(box.testAttribute(Qt::WA_InputMethodEnabled));
}

void TestTextBox::accessible_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("ordinary box") << QStringLiteral("Test message");
    QTest::newRow("past the limit") << longText();
}

// A screen reader reads and edits the whole text, past the limit too, and is never told the
// box is a password field.
void TestTextBox::accessible()
{
    QFETCH(QString, text);

    TextBox box(text);
    box.resize(250, 25);
    box.show();
    QVERIFY(QTest::qWaitForWindowActive(&box));
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&box);
    QVERIFY(accessible != nullptr);
    QCOMPARE(accessible->role(), QAccessible::EditableText);
    QVERIFY(!accessible->state().passwordEdit);
    QVERIFY(accessible->state().editable);
    QVERIFY(accessible->text(QAccessible::Value) == text);

    QAccessibleTextInterface* reading = accessible->textInterface();
    QVERIFY(reading != nullptr);
    QCOMPARE(reading->characterCount(), text.size());
    QCOMPARE(reading->text(0, 4), text.left(4));
    QCOMPARE(reading->text(reading->characterCount() - 4, -1), text.right(4));
    QCOMPARE(reading->cursorPosition(), text.size());

    // The character before the cursor is in view, where the pointer finds it again.
    const int last = reading->characterCount() - 1;
    const QRect rect = reading->characterRect(last);
    QVERIFY2(rect.isValid(), "no rectangle for the character before the cursor");
    QVERIFY(QRect(box.mapToGlobal(QPoint(0, 0)), box.size()).contains(rect.center()));
    const int found = reading->offsetAtPoint(rect.center());
    QVERIFY2(found == last || found == last + 1, qPrintable(QString::number(last - found)));

    reading->setSelection(0, 1, 3);
    QCOMPARE(box.selectedText(), text.mid(1, 2));
    QAccessibleEditableTextInterface* editing = accessible->editableTextInterface();
    QVERIFY(editing != nullptr);
    editing->replaceText(0, 1, QStringLiteral("Z"));
    QVERIFY(box.text() == u'Z' + text.mid(1));
    editing->deleteText(0, 1);
    QVERIFY(box.text() == text.mid(1));
}

QTEST_MAIN(TestTextBox)
#include "tst_textbox.moc"
