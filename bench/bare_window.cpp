// SPDX-License-Identifier: MIT
// The start-up baseline: a plain Qt window with the same 13 controls in the same places as the
// program's window, made of stock widgets, with no socket and no start-up sequence.
//   bare_window --startup   prints the time to its first paint and quits (FirstPaint.h)
#include "ControlTable.h"
#include "FirstPaint.h"
#include "Payload.h"

#include <QApplication>
#include <QFrame>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <cstring>

using wrenlow::ControlTable;

int main(int argc, char** argv)
{
    const std::uint64_t mainNs = wrenlow::bench::monotonicNs();
    QApplication app(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--startup") == 0)
        wrenlow::bench::quitOnFirstPaint(app, mainNs);

    QWidget window;
    window.setWindowTitle(ControlTable::kCaption.toString());
    window.setFixedSize(ControlTable::kClientWidth / ControlTable::kTwipsPerPixel,
                        ControlTable::kClientHeight / ControlTable::kTwipsPerPixel);
    QHash<QString, QWidget*> made;
    for (const ControlTable::Control& c : ControlTable::controls()) {
        QWidget* parent = c.parent.isEmpty() ? &window : made.value(c.parent.toString());
        QWidget* w = nullptr;
        const QString text = c.text.toString();
        switch (c.kind) {
        case ControlTable::Kind::ListBox:
            w = new QListWidget(parent);
            break;
        case ControlTable::Kind::Frame:
            w = new QFrame(parent);
            static_cast<QFrame*>(w)->setFrameStyle(QFrame::Box | QFrame::Sunken);
            break;
        case ControlTable::Kind::Label:
            w = new QLabel(text, parent);
            break;
        case ControlTable::Kind::TextBox:
            w = new QLineEdit(text, parent);
            break;
        case ControlTable::Kind::PushButton:
            w = new QPushButton(text, parent);
            break;
        }
        w->setObjectName(c.name.toString());
        w->setGeometry(ControlTable::pixels(c));
        w->setEnabled(c.enabled);
        made.insert(c.name.toString(), w);
    }
    window.show();
    return app.exec();
}
