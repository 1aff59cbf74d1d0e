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
#include <QTest>
#include <QTestEventList>

using wrenlow::TextBox;

namespace {

constexpr int kTimeoutMs = 10000;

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
    void keys_data();
    void keys();
    void picture();
    void click();
    void scrolling();
    void menuPaste();
    void backWithinTheLimit();
    void accessible_data();
    void accessible();
};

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
        QTest::newRow("left twice, then type") << big << e << big.chopped(2) + QStringLiteral("Zta") << 2 << kUntouched
                                               << true;
    }
    {
        QTestEventList e;
        e.addKeyClick(Qt::Key_Left, Qt::ControlModifier);
        e.addKeyClicks(QStringLiteral("Q"));
        QTest::newRow("word left, then type") << big << e << big.chopped(4) + QStringLiteral("Qbeta") << 4 << kUntouched
                                              << true;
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
        e.addKeyClicks(QStringLiteral("!"));
        e.addKeyClick(Qt::Key_Z, Qt::ControlModifier);
        // QLineEdit would clear the whole text here.
        QTest::newRow("undo keeps the text") << big << e << big + u'!' << 0 << kUntouched << true;
    }
    {
        QTestEventList e;
        e.addKeyClick(Qt::Key_A, Qt::ControlModifier);
        e.addKeyClicks(QStringLiteral("n"));
        QTest::newRow("all replaced: an ordinary box again") << big << e << QStringLiteral("n") << 0 << kUntouched
                                                             << false;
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

// The box draws the text around its cursor, whichever end that is at.
void TestTextBox::picture()
{
    TextBox box{QString()};
    box.resize(250, 25);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    const QImage empty = box.grab().toImage();

    box.setText(longText() + QStringLiteral("WWWWWWWW"));
    QVERIFY(box.drawsItself());
    const QImage wide = box.grab().toImage();
    box.setText(longText() + QStringLiteral("iiiiiiii"));
    const QImage narrow = box.grab().toImage();
    box.home(false);
    const QImage start = box.grab().toImage();

    QVERIFY(wide != empty);
    QVERIFY(narrow != empty);
    QVERIFY(wide != narrow);
    QVERIFY(start != narrow);
    QVERIFY(start != empty);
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
