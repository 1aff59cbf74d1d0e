// SPDX-License-Identifier: MIT
#pragma once

#include <QLineEdit>
#include <QPointer>

class QLabel;

namespace wrenlow {

class OutputList;

// The find field: Ctrl+F shows it over the list's lower edge, above the controls, which keep
// their places. Typing finds the first line from the found one on that holds the text, Return
// and F3 the next, Shift with either the one before; Esc closes it and gives the focus back.
// While it has the focus, the Menu key and Shift+F10 open the found line's row menu, and
// Ctrl+C with nothing selected in the field copies the found line: the list itself never
// takes the focus. It takes no place in the tab order.
class FindField : public QLineEdit {
    Q_OBJECT

public:
    FindField(OutputList* list, QWidget* form);

    // Shows the field with the focus, its text selected.
    void open();
    void close();
    // What the field says when no line holds its text.
    static constexpr QStringView kNoMatch = u"No match";

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void place();
    void searched(qsizetype row);
    void say(const QString& words);

    OutputList* m_list;
    QLabel* m_status;
    QPointer<QWidget> m_focusBefore;
};

} // namespace wrenlow
