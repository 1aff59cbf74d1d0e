// SPDX-License-Identifier: MIT
// An edit of a long text in txtSend of the real window, or, as the reference, in a plain
// QLineEdit without a length limit (what the boxes were), then its undo. Loads the text, selects
// all of it (or its middle half), edits with the keys or the context menu from the event loop,
// and prints one line:
//   edit op=O box=B chars=N removed=R edit_ns=E paint_ns=P undo_ns=U undo_paint_ns=Q exact=0|1 restored=0|1 rss_growth=G
// edit_ns: the key press (or menu action) until the text is in the box; paint_ns: the first
// paint after it; undo_ns, undo_paint_ns: the same for Ctrl+Z; rss_growth: resident memory
// after the edit less before it, which is what the edit keeps for its undo.
//   edit_window --chars N --op delete|cut|type|backspace|menu|middle [--plain]
#include "LongText.h"
#include "Payload.h"
#include "ReferenceBox.h"
#include "ResidentMemory.h"
#include "frmWrenlow.h"
#include "TextBox.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

using namespace wrenlow::bench;

namespace {

constexpr int kSettleMs = 300;

// What is in use: the allocator first gives back what is free, which it may otherwise keep in
// the heap after a big block of text is freed.
std::uint64_t bytesInUse()
{
    malloc_trim(0);
    return residentBytes();
}

void key(QWidget* box, Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {})
{
    QKeyEvent press(QEvent::KeyPress, k, modifiers, text);
    QKeyEvent release(QEvent::KeyRelease, k, modifiers, text);
    QCoreApplication::sendEvent(box, &press);
    QCoreApplication::sendEvent(box, &release);
}

// The context menu's Delete, as a click on it would trigger it.
bool menuDelete(QLineEdit* box)
{
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5), box->mapToGlobal(QPoint(5, 5)));
    QCoreApplication::sendEvent(box, &event);
    QMenu* menu = box->findChild<QMenu*>();
    if (menu == nullptr)
        return false;
    for (QAction* action : menu->actions())
        if (action->text().remove(u'&').startsWith(QStringLiteral("Delete"))) {
            action->trigger();
            menu->close();
            return true;
        }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    qsizetype chars = 10'000'000;
    std::string op = "delete";
    bool plain = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--chars") == 0 && i + 1 < argc)
            chars = std::atoll(argv[++i]);
        else if (std::strcmp(argv[i], "--op") == 0 && i + 1 < argc)
            op = argv[++i];
        else if (std::strcmp(argv[i], "--plain") == 0)
            plain = true;
    }
    // Words and spaces with a few non-ASCII letters.
    const QString text = longText(QStringLiteral("edited text, Grüße "), chars);

    std::unique_ptr<QWidget> window;
    QLineEdit* box = nullptr;
    if (plain) {
        window = referenceBoxWindow(box);
        box->setText(QString(text.constData(), text.size()));
    } else {
        window = std::make_unique<wrenlow::frmWrenlow>();
        auto* textBox = window->findChild<wrenlow::TextBox*>(QStringLiteral("txtSend"));
        if (textBox != nullptr) {
            // In one step, as a paste puts it there; a copy of its own, so that what the edit
            // frees is freed and not kept by `text` here.
            textBox->selectAll();
            textBox->insertText(QString(text.constData(), text.size()));
        }
        box = textBox;
    }
    const char* boxName = plain ? "QLineEdit" : "txtSend";
    if (box == nullptr || box->text() != text) {
        std::printf("edit op=%s box=%s failed=no-such-box-or-text\n", op.c_str(), boxName);
        return 1;
    }
    window->show();
    box->setFocus();

    QTimer::singleShot(kSettleMs, [&] {
        QString expected;
        if (op == "middle") {
            box->setSelection(static_cast<int>(chars / 4), static_cast<int>(chars / 2));
            expected = text.left(chars / 4) + text.mid(chars / 4 + chars / 2);
        } else {
            key(box, Qt::Key_A, Qt::ControlModifier);
            expected = op == "type" ? QStringLiteral("x") : QString();
        }
        const qsizetype removed = box->selectionLength();
        const std::uint64_t rssBefore = bytesInUse();
        bool done = true;
        const std::uint64_t start = monotonicNs();
        if (op == "delete" || op == "middle")
            key(box, Qt::Key_Delete);
        else if (op == "cut")
            key(box, Qt::Key_X, Qt::ControlModifier);
        else if (op == "type")
            key(box, Qt::Key_X, Qt::NoModifier, QStringLiteral("x"));
        else if (op == "backspace")
            key(box, Qt::Key_Backspace);
        else if (op == "menu")
            done = menuDelete(box);
        const std::uint64_t edited = monotonicNs();
        box->repaint();
        const std::uint64_t painted = monotonicNs();
        const std::uint64_t rssAfter = bytesInUse();
        const bool exact = done && box->text().size() == expected.size() && box->text() == expected;

        const std::uint64_t undoStart = monotonicNs();
        key(box, Qt::Key_Z, Qt::ControlModifier);
        const std::uint64_t undone = monotonicNs();
        box->repaint();
        const std::uint64_t undoPainted = monotonicNs();
        const bool restored = box->text().size() == text.size() && box->text() == text;

        std::printf("edit op=%s box=%s chars=%lld removed=%lld edit_ns=%llu paint_ns=%llu undo_ns=%llu "
                    "undo_paint_ns=%llu exact=%d restored=%d rss_growth=%lld\n",
                    op.c_str(), boxName, static_cast<long long>(chars), static_cast<long long>(removed),
                    static_cast<unsigned long long>(edited - start), static_cast<unsigned long long>(painted - edited),
                    static_cast<unsigned long long>(undone - undoStart),
                    static_cast<unsigned long long>(undoPainted - undone), exact ? 1 : 0, restored ? 1 : 0,
                    static_cast<long long>(rssAfter) - static_cast<long long>(rssBefore));
        std::fflush(stdout);
        QCoreApplication::quit();
    });
    return app.exec();
}
