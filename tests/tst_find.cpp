// SPDX-License-Identifier: MIT
// Finding lines through the real window: Ctrl+F, the find field's keys, what a match is, the
// found line's selection and view, also while a flood comes in on loopback.
#include "FindField.h"
#include "OutputList.h"
#include "Peer.h"
#include "TestMain.h"
#include "Window.h"
#include "frmWrenlow.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>

using wrenlow::FindField;
using wrenlow::OutputList;
using wrenlow::test::Peer;
using wrenlow::test::Window;

namespace {

// Upper limit for the waits on a search, a datagram's line or the flood. They poll and go on as
// soon as their condition holds, so only a failing run spends it.
constexpr int kTimeoutMs = 20000;

// The lookup goes by type and object name below the form, and gives null while there is no such
// child.
FindField* findField(const Window& w)
{
    return w.form->findChild<FindField*>(QStringLiteral("findField"));
}

// The key goes to the form, as there may be no field yet to take it. A field that is missing,
// hidden or without the focus comes back as null, so callers check the pointer before typing into
// it.
FindField* openFind(const Window& w)
{
    QTest::keyClick(w.form.get(), Qt::Key_F, Qt::ControlModifier);
    FindField* field = findField(w);
    return field != nullptr && field->isVisible() && field->hasFocus() ? field : nullptr;
}

// The list's accessible children are the rows in view, the first of them the top row.
bool isSelected(const OutputList* list, qsizetype row)
{
    // Child indexes count from the top row: with row 5995 on top, row 6000 is child 5. A row for
    // which the list has no child counts as not selected. The cast is there because the
    // accessibility query takes a non-const object.
    QAccessibleInterface* item =
        QAccessible::queryAccessibleInterface(const_cast<OutputList*>(list))->child(int(row - list->topRow()));
    return item != nullptr && item->state().selected;
}

// Rows the accessibility interface says are selected; a found line is always in view.
QList<qsizetype> selectedRows(const OutputList* list)
{
    // The reverse of the mapping in isSelected(): child 5 under top row 5995 is reported as row
    // 6000. Returning a list lets callers check that exactly one row, or none, is selected.
    QList<qsizetype> selected;
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(const_cast<OutputList*>(list));
    for (int child = 0; child < accessible->childCount(); ++child)
        if (accessible->child(child)->state().selected)
            selected << list->topRow() + child;
    return selected;
}

// What the user sees after a key: the search ran, and its answer is in.
bool waitForSearch(const Window& w, const FindField* field, qsizetype row)
{
    // A negative row means that no match is expected. A found line below 0 would not do as the
    // sign of that, since it also holds while the search has found nothing so far; the field's
    // words tell that the answer is in. For a row of 0 or more those words must be gone as well.
    return QTest::qWaitFor(
        [&] {
            const bool noMatch = field->accessibleDescription() == FindField::kNoMatch.toString();
            return row < 0 ? noMatch && w.lstOutput->foundLine() < 0 : w.lstOutput->foundLine() == row && !noMatch;
        },
        kTimeoutMs);
}

// 1002 is the port the window listens on. The result tells only that the datagram was sent; its
// line appears in the list later, so callers wait for it.
bool sendFrom(const Peer& peer, const QByteArray& bytes)
{
    return peer.sendTo(QStringLiteral("127.0.0.1"), 1002, bytes);
}

} // namespace

// Qt Test runs the private slots as tests, and whatMatches() once for each row that
// whatMatches_data() adds. Each test builds its own Window, so no lines or focus carry over.
class TestFind : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void nextPreviousAndWrap();
    void noMatch();
    void whatMatches_data();
    void whatMatches();
    void keyboardReachesTheFoundLine();
    void foundLineStaysInViewDuringFlood();
};

// The word is in rows 0, 2 and 4, in three different cases, with other lines between them, so a
// step that went by one line or minded the case would land on the wrong row.
void TestFind::nextPreviousAndWrap()
{
    Window w;
    QVERIFY(w.show());
    // Taken before the field opens, so that the comparisons below show whether opening it pushed
    // the list, the text box or the button aside.
    const QRect before[] = {w.lstOutput->geometry(), w.txtSend->geometry(), w.cmdSend->geometry()};
    for (const char* text : {"alpha one", "beta", "Alpha two", "gamma", "ALPHA three"})
        w.lstOutput->addLine(QString::fromLatin1(text));
    // Gives Escape a known widget to hand the focus back to, at the end of the test.
    w.cmdSend->setFocus();

    FindField* field = openFind(w);
    QVERIFY(field != nullptr);
    QCOMPARE(field->accessibleName(), QStringLiteral("Find"));
    // Over the list's lower edge; nothing else moves.
    QVERIFY(w.lstOutput->geometry().contains(field->geometry()));
    // The field may end up to 8 pixels above the list's lower edge. Together with the check before
    // it, that keeps it inside the list and at its bottom.
    QVERIFY(field->geometry().bottom() >= w.lstOutput->geometry().bottom() - 8);
    QCOMPARE(w.lstOutput->geometry(), before[0]);
    QCOMPARE(w.txtSend->geometry(), before[1]);
    QCOMPARE(w.cmdSend->geometry(), before[2]);
    // Tab must not reach the field, or the window's tab order would change while it is open.
    QVERIFY(!(field->focusPolicy() & Qt::TabFocus));

    QTest::keyClicks(field, QStringLiteral("alpha"));
    QVERIFY(waitForSearch(w, field, 0));
    // From row 0 the steps lead to 2, 4, 0, 4, 2 and 4. Neighbouring rows differ throughout, so
    // the wait after a key cannot be met by the answer to the key before.
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        qsizetype row;
    } steps[] = {
        {Qt::Key_Return, Qt::NoModifier, 2},    {Qt::Key_Return, Qt::NoModifier, 4},
        {Qt::Key_F3, Qt::NoModifier, 0},        // around the end
        {Qt::Key_Return, Qt::ShiftModifier, 4}, // around the start
        {Qt::Key_F3, Qt::ShiftModifier, 2},     {Qt::Key_Enter, Qt::KeypadModifier, 4},
    };
    for (const auto& step : steps) {
        QTest::keyClick(field, step.key, step.modifiers);
        QVERIFY2(waitForSearch(w, field, step.row), qPrintable(QStringLiteral("expected row %1, found %2")
                                                                  .arg(step.row)
                                                                  .arg(w.lstOutput->foundLine())));
        QCOMPARE(selectedRows(w.lstOutput), QList<qsizetype>{step.row});
        // Enter sends nothing, whatever has the focus.
        QCOMPARE(w.lstOutput->count(), 5);
    }

    // Closing undoes what the search did: the focus returns to the button, the found line becomes
    // -1 and no row stays selected.
    QTest::keyClick(field, Qt::Key_Escape);
    QVERIFY(!field->isVisible());
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(w.cmdSend));
    QCOMPARE(w.lstOutput->foundLine(), -1);
    QVERIFY(selectedRows(w.lstOutput).isEmpty());
}

void TestFind::noMatch()
{
    Window w;
    QVERIFY(w.show());
    for (const char* text : {"one", "two", "three"})
        w.lstOutput->addLine(QString::fromLatin1(text));
    w.txtSend->setFocus();
    FindField* field = openFind(w);
    QVERIFY(field != nullptr);
    QTest::keyClicks(field, QStringLiteral("two"));
    QVERIFY(waitForSearch(w, field, 1));
    // Typed after "two", this makes "twox", which is in none of the lines, so the earlier match
    // has to be dropped.
    QTest::keyClicks(field, QStringLiteral("x"));
    QVERIFY(waitForSearch(w, field, -1));
    const auto* status = field->findChild<QLabel*>(QStringLiteral("findStatus"));
    QVERIFY(status != nullptr && status->isVisible());
    QCOMPARE(status->text(), FindField::kNoMatch.toString());
    QVERIFY(selectedRows(w.lstOutput).isEmpty());
    // Back to a text that matches: the words go, and the field tells the found line instead.
    QTest::keyClick(field, Qt::Key_Backspace);
    QVERIFY(waitForSearch(w, field, 1));
    QVERIFY(!status->isVisible());
    // The description is the line's text, a line break, then what the list says about that row.
    QCOMPARE(field->accessibleDescription(), QStringLiteral("two\n") + w.lstOutput->rowDescription(1));
    QTest::keyClick(field, Qt::Key_Escape);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(w.txtSend));
}

void TestFind::whatMatches_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<bool>("received");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("matches");

    // The bytes come from a C string, so a line given here ends at its first zero byte.
    const auto row = [](const char* name, const char* line, bool received, const QString& typed, bool matches) {
        QTest::newRow(name) << QByteArray(line) << received << typed << matches;
    };
    row("other case", "Hello World", false, QStringLiteral("hello world"), true);
    row("tab as its marker", "a\tb", false, QStringLiteral("a<U+0009>b"), true);
    row("marker in lower case", "a\nb", true, QStringLiteral("<u+000a>b"), true);
    row("the character is not its marker", "a\nb", false, QStringLiteral("a\nb"), false);
    // The three bytes are U+200B in UTF-8. The line shows it as a marker with its code, so typing
    // "200b" finds it, while "200c" in the next row does not.
    row("digits of a marker", "x\xE2\x80\x8By", true, QStringLiteral("200b"), true);
    row("digits not in the line", "x\xE2\x80\x8By", true, QStringLiteral("200c"), false);
    row("Kelvin sign folds to k", "5 \xE2\x84\xAA", false, QStringLiteral("5 k"), true);
    // The literal is split because a hex escape takes in every hex digit that follows: unsplit,
    // the "ec" of "ecret" would become part of it. Other rows are split for the same reason.
    row("long s folds to s", "\xC5\xBF" "ecret", true, QStringLiteral("SECRET"), true);
    row("final sigma folds as sigma", "\xCE\xBB\xCF\x82", false, QStringLiteral("\u039B\u03A3"), true);
    row("sharp s is not ss", "stra\xC3\x9F" "e", false, QStringLiteral("strasse"), false);
    row("invalid byte reads as U+FFFD", "ab\xFF" "cd", true, QStringLiteral("b\uFFFDc"), true);
    row("direction override", "ab\xE2\x80\xAE" "cd", true, QStringLiteral("b<U+202E>C"), true);
    row("sender part", "ping", true, QStringLiteral("127.0.0.1["), true);
    row("not across lines", "tail", false, QStringLiteral("ltail"), false);
}

// The line looked for is always row 6000, after 6000 filler lines numbered 0 to 5999, with "full"
// behind it as row 6001.
void TestFind::whatMatches()
{
    QFETCH(QByteArray, line);
    QFETCH(bool, received);
    QFETCH(QString, typed);
    QFETCH(bool, matches);

    Window w;
    QVERIFY(w.show());
    // The first lines lie in memory; the rest, the line looked for among them, in the spill file.
    w.lstOutput->setRamBudget(256 * 1024);
    for (int i = 0; i < 6000; ++i)
        w.lstOutput->addLine(QStringLiteral("filler line %1 of text").arg(i));
    // A received line comes in through the event loop, so the test waits for the count of 6001
    // before it adds "full". Otherwise "full" could take row 6000 and the expected row would be
    // wrong.
    if (received) {
        Peer peer;
        QVERIFY(peer.ok());
        QVERIFY(sendFrom(peer, line));
        QTRY_COMPARE_WITH_TIMEOUT(w.lstOutput->count(), 6001, kTimeoutMs);
    } else {
        w.lstOutput->addLine(QString::fromUtf8(line));
    }
    w.lstOutput->addLine(QStringLiteral("full"));
    // Twice the budget set above is the limit, which leaves room for what the list keeps besides
    // the text.
    QVERIFY(w.lstOutput->memoryBytes() < 512 * 1024);

    FindField* field = openFind(w);
    QVERIFY(field != nullptr);
    // Sets the text in one go, so no search for a half-typed text comes in between.
    field->setText(typed);
    // From the end back, so that every other line is read first.
    QTest::keyClick(field, Qt::Key_Return, Qt::ShiftModifier);
    QVERIFY(waitForSearch(w, field, matches ? 6000 : -1));
    QCOMPARE(isSelected(w.lstOutput, 6000), matches);
}

void TestFind::keyboardReachesTheFoundLine()
{
    Window w;
    QVERIFY(w.show());
    for (const char* text : {"first", "second <b>line</b>", "third"})
        w.lstOutput->addLine(QString::fromLatin1(text));
    FindField* field = openFind(w);
    QVERIFY(field != nullptr);
    QTest::keyClicks(field, QStringLiteral("second"));
    QVERIFY(waitForSearch(w, field, 1));

    // Ctrl+C with nothing selected in the field copies the found line.
    QApplication::clipboard()->clear();
    // The search text is dropped from the selection here so that Ctrl+C has nothing of the field's
    // own to copy.
    field->deselect();
    QTest::keyClick(field, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("second <b>line</b>"));
    // With text selected there, it copies that.
    field->selectAll();
    QTest::keyClick(field, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("second"));

    // Two keys that ask for a context menu, both pressed in the field, since the list itself takes
    // no focus.
    for (const auto& [key, modifiers] : {std::pair{Qt::Key_Menu, Qt::KeyboardModifiers(Qt::NoModifier)},
                                         std::pair{Qt::Key_F10, Qt::KeyboardModifiers(Qt::ShiftModifier)}}) {
        QTest::keyClick(field, key, modifiers);
        QMenu* menu = nullptr;
        QVERIFY(QTest::qWaitFor(
            [&] {
                menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                return menu != nullptr && menu->objectName() == QStringLiteral("lstOutputMenu");
            },
            kTimeoutMs));
        // The row under the menu is highlighted; the selection stays the one found line.
        QCOMPARE(w.lstOutput->menuRow(), 1);
        QCOMPARE(selectedRows(w.lstOutput), QList<qsizetype>{1});
        // The full set of items is compared apart from the enabled ones, so an item that is greyed
        // still has to be there, in its place.
        QStringList words;
        QStringList enabled;
        for (QAction* action : menu->actions()) {
            words << action->text();
            if (action->isEnabled())
                enabled << action->text();
        }
        QCOMPARE(words, OutputList::rowMenuItems());
        QCOMPARE(enabled, w.lstOutput->rowActions(1));
        // The highlight has to be gone before the next key, or the check of menuRow() could pass
        // on the menu just closed.
        menu->close();
        QTRY_COMPARE(w.lstOutput->menuRow(), -1);
    }
    QCOMPARE(w.lstOutput->focusPolicy(), Qt::NoFocus);
}

void TestFind::foundLineStaysInViewDuringFlood()
{
    Window w;
    QVERIFY(w.show());
    Peer peer;
    QVERIFY(peer.ok());
    for (int i = 0; i < 200; ++i)
        w.lstOutput->addLine(QStringLiteral("early line %1").arg(i));
    // The list has to follow its end first; otherwise the later check that finding stops the
    // following would prove nothing.
    QTRY_VERIFY(w.lstOutput->following());
    w.txtRemoteHost->setFocus();

    FindField* field = openFind(w);
    QVERIFY(field != nullptr);
    QTest::keyClicks(field, QStringLiteral("early line 150"));
    QVERIFY(waitForSearch(w, field, 150));
    QVERIFY(!w.lstOutput->following());
    // Kept as the mark for the rest of the test. Row 150 must lie from the top row up to, but not
    // including, top plus the visible rows.
    const qsizetype top = w.lstOutput->topRow();
    QVERIFY(top <= 150 && 150 < top + w.lstOutput->visibleRows());

    for (int i = 0; i < 5000; ++i)
        QVERIFY(sendFrom(peer, QByteArray("flood ") + QByteArray::number(i)));
    // 200 early lines and 5000 datagrams make 5200.
    QTRY_VERIFY_WITH_TIMEOUT(w.lstOutput->count() >= 5200, kTimeoutMs);
    // Time for a late scroll to show itself before the top row is compared.
    QTest::qWait(300);
    QCOMPARE(w.lstOutput->topRow(), top);
    // A Send does not move it either.
    w.press(QStringLiteral("127.0.0.1"), QString::number(peer.port()), QStringLiteral("sent meanwhile"));
    QTRY_VERIFY_WITH_TIMEOUT(w.lines().contains(QStringLiteral("127.0.0.1[%1]<<sent meanwhile").arg(peer.port())),
                             kTimeoutMs);
    QTest::qWait(300);
    QCOMPARE(w.lstOutput->topRow(), top);
    QCOMPARE(selectedRows(w.lstOutput), QList<qsizetype>{150});

    // Closed, the list follows its end again, as it did before.
    QTest::keyClick(field, Qt::Key_Escape);
    QVERIFY(w.lstOutput->following());
    // From the top row to the last line there is one line fewer than visibleRows(): with 5201
    // lines and 8 visible rows, the top row is 5194.
    QTRY_COMPARE(w.lstOutput->topRow(), w.lstOutput->count() - w.lstOutput->visibleRows() + 1);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(w.txtRemoteHost));
}

// The class with Q_OBJECT is declared in this source file, so the code moc generates for it has to
// be included here, after the class.
WRENLOW_TEST_MAIN(TestFind)

#include "tst_find.moc"
