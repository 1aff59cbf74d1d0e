// SPDX-License-Identifier: MIT
#include "TextBoxMenu.h"

#include "TextBox.h"
#include "TextBoxEditor.h"
#include "TextBoxGeometry.h"

#include <QAction>
#include <QGuiApplication>
#include <QMenu>

namespace wrenlow {

// Builds a text box's context menu and shows it at `at`, with editing actions that go through the
// editor, so they work on the text past the limit as well. What each action may do is decided
// once, as the menu is built, from the selection, the read-only state, the clipboard and the
// editor's history.
void popUpTextBoxMenu(TextBox& box, const TextBoxGeometry& geometry, TextBoxEditor& editor, const QPoint& at)
{
    using Edit = TextBoxEditor::Edit;
    // As QLineEdit: no menu while an input method composes.
    if (box.drawsItself() && geometry.composing())
        return;
    auto* menu = new QMenu(&box);
    // popup() returns at once, so the menu lives on the heap and deletes itself when closed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const bool writable = !box.isReadOnly();
    const bool selected = box.hasSelectedText();
    auto add = [&](const QString& words, QKeySequence::StandardKey key, bool enabled, auto&& act) {
        QAction* action = menu->addAction(words);
        action->setShortcut(QKeySequence(key));
        action->setEnabled(enabled);
        // With the box as context, the connection ends if the box is destroyed.
        QObject::connect(action, &QAction::triggered, &box, act);
        return action;
    };
    TextBoxEditor* edits = &editor;
    add(QStringLiteral("&Undo"), QKeySequence::Undo, editor.canUndo(), [edits] { edits->undo(); });
    add(QStringLiteral("&Redo"), QKeySequence::Redo, editor.canRedo(), [edits] { edits->redo(); });
    menu->addSeparator();
    add(QStringLiteral("Cu&t"), QKeySequence::Cut, writable && selected, [edits] {
        // Copying comes first, as the next call removes the selection it reads.
        edits->copySelection(QClipboard::Clipboard);
        edits->replaceSelection(QString(), Edit::Selection);
    });
    add(QStringLiteral("&Copy"), QKeySequence::Copy, selected,
        [edits] { edits->copySelection(QClipboard::Clipboard); });
    add(QStringLiteral("&Paste"), QKeySequence::Paste, writable && !QGuiApplication::clipboard()->text().isEmpty(),
        [edits] { edits->paste(QClipboard::Clipboard); });
    add(QStringLiteral("Delete"), QKeySequence::Delete, writable && selected,
        [edits] { edits->replaceSelection(QString(), Edit::Selection); });
    menu->addSeparator();
    add(QStringLiteral("Select All"), QKeySequence::SelectAll, !box.text().isEmpty(), [b = &box] { b->selectAll(); });
    menu->popup(at);
}

} // namespace wrenlow
