// SPDX-License-Identifier: MIT
#include "ControlTable.h"

#include "GroupFrame.h"
#include "PushButton.h"

#include "OutputList.h"
#include "TextBox.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>

#include <algorithm>
#include <array>
#include <vector>

namespace wrenlow {

namespace {

using K = ControlTable::Kind;

// clang-format off
constexpr std::array<ControlTable::Control, 13> kControls{{
    // name             kind           parent     left   top  width height  text             enabled tab
    {u"lstOutput",     K::ListBox,    u"",        120,  120, 5175, 1620,  u"",              true,    0},
    {u"Frame1",        K::Frame,      u"",        120, 1800, 5175, 1815,  u"",              true,    1},
    {u"Label4",        K::Label,      u"Frame1",  120,  240,  855,  255,  u"Local host:",   true,    9},
    {u"txtLocalHost",  K::TextBox,    u"Frame1", 1320,  240, 1455,  285,  u"Text1",         false,  10},
    {u"Label5",        K::Label,      u"Frame1", 3000,  240,  855,  255,  u"Local port:",   true,   11},
    {u"txtLocalPort",  K::TextBox,    u"Frame1", 4200,  240,  855,  285,  u"1002",          false,  12},
    {u"Label2",        K::Label,      u"Frame1",  120,  720,  975,  255,  u"Remote host:",  true,    7},
    {u"txtRemoteHost", K::TextBox,    u"Frame1", 1320,  720, 1455,  285,  u"Text1",         true,    4},
    {u"Label3",        K::Label,      u"Frame1", 3000,  720, 1095,  255,  u"Remote port:",  true,    6},
    {u"txtRemotePort", K::TextBox,    u"Frame1", 4200,  720,  855,  285,  u"1001",          true,    3},
    {u"Label1",        K::Label,      u"Frame1",  120, 1080, 2055,  255,  u"Text to send:", true,    8},
    {u"txtSend",       K::TextBox,    u"Frame1",  120, 1320, 3735,  375,  u"Test message",  true,    5},
    {u"cmdSend",       K::PushButton, u"Frame1", 4080, 1320,  855,  375,  u"Send",          true,    2},
}};

constexpr std::array<ControlTable::Caption, 5> kCaptions{{
    {u"Label4", u"txtLocalHost"},
    {u"Label5", u"txtLocalPort"},
    {u"Label2", u"txtRemoteHost"},
    {u"Label3", u"txtRemotePort"},
    {u"Label1", u"txtSend"},
}};
// clang-format on
// lstOutput is enabled so that it scrolls and its rows read in full colour; it still takes no
// focus and no place in the tab cycles (OutputList).

// The list shows no fixed text to take a name from.
constexpr QStringView kListName = u"Output";

// Point sizes tried, largest first, starting at the toolkit's own size; below the smallest
// nothing stays readable, so it serves even where some text would still be cut.
constexpr qreal kSmallestPointSize = 6.0;
constexpr qreal kPointSizeStep = 0.5;

// The desktop font the design's places were drawn for. A larger one would clip the labels in
// their fixed places, so every place then grows by the ratio of the two fonts' heights, as it
// does on a screen of more dots per inch.
constexpr qreal kDesignPointSize = 9.0;

int toPixels(int twips, qreal scale = 1.0)
{
    return qRound(twips * scale / ControlTable::kTwipsPerPixel);
}

QWidget* make(const ControlTable::Control& control, QWidget* parent)
{
    const QString text = control.text.toString();
    switch (control.kind) {
    case K::ListBox:
        return new OutputList(parent);
    case K::Frame:
        return new GroupFrame(parent);
    case K::Label:
        return new QLabel(text, parent);
    case K::TextBox: {
        return new TextBox(text, parent);
    }
    case K::PushButton: {
        return new PushButton(text, parent);
    }
    }
    return nullptr;
}

bool fixedTextFits(const QWidget* widget)
{
    const QFontMetrics metrics(widget->font());
    QRect room;
    QString text;
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        room = label->contentsRect();
        text = label->text();
    } else if (const auto* button = qobject_cast<const QPushButton*>(widget)) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
        text = button->text();
    } else {
        return true;
    }
    return metrics.horizontalAdvance(text) <= room.width() && metrics.height() <= room.height();
}

// The toolkit's default family at the largest candidate size at which every label and the
// button show their whole text within the fixed places of the design.
void fitFont(QWidget* form, const std::vector<QWidget*>& made)
{
    QFont font = form->font();
    for (qreal size = font.pointSizeF(); size >= kSmallestPointSize; size -= kPointSizeStep) {
        font.setPointSizeF(size);
        form->setFont(font);
        if (std::all_of(made.begin(), made.end(), fixedTextFits))
            return;
    }
}

} // namespace

std::span<const ControlTable::Control> ControlTable::controls()
{
    return kControls;
}

QRect ControlTable::pixels(const Control& control, qreal scale)
{
    return QRect(toPixels(control.left, scale), toPixels(control.top, scale), toPixels(control.width, scale),
                 toPixels(control.height, scale));
}

qreal ControlTable::scaleFor(const QFont& desktop)
{
    QFont design = desktop;
    design.setPointSizeF(kDesignPointSize);
    return std::max(1.0, QFontMetricsF(desktop).height() / QFontMetricsF(design).height());
}

std::vector<const ControlTable::Control*> ControlTable::inTabOrder()
{
    std::vector<const Control*> byTab;
    for (const Control& control : kControls)
        byTab.push_back(&control);
    std::sort(byTab.begin(), byTab.end(), [](const Control* a, const Control* b) { return a->tabIndex < b->tabIndex; });
    return byTab;
}

void ControlTable::build(QWidget* form)
{
    form->setWindowTitle(kCaption.toString());
    // Nothing in the form grows, so a bigger window would only show blank space.
    const qreal scale = scaleFor(form->font());
    form->setFixedSize(toPixels(kClientWidth, scale), toPixels(kClientHeight, scale));

    std::vector<QWidget*> made;
    auto find = [&made](QStringView name) -> QWidget* {
        for (QWidget* widget : made)
            if (widget->objectName() == name)
                return widget;
        return nullptr;
    };
    for (const Control& control : kControls) {
        // Parents come before their children in the table; a child of a frame is placed from
        // the frame's outer edge, which is where Qt places a child widget anyway.
        QWidget* parent = control.parent.isEmpty() ? form : find(control.parent);
        QWidget* widget = make(control, parent);
        widget->setObjectName(control.name.toString());
        widget->setGeometry(pixels(control, scale));
        widget->setEnabled(control.enabled);
        made.push_back(widget);
    }

    const std::vector<const Control*> byTab = inTabOrder();
    for (std::size_t i = 1; i < byTab.size(); ++i)
        QWidget::setTabOrder(find(byTab[i - 1]->name), find(byTab[i]->name));

    for (const Caption& caption : kCaptions) {
        auto* label = qobject_cast<QLabel*>(find(caption.label));
        QWidget* control = find(caption.control);
        label->setBuddy(control);
        QString name = label->text();
        if (name.endsWith(u':'))
            name.chop(1);
        control->setAccessibleName(name);
    }
    find(u"lstOutput")->setAccessibleName(kListName.toString());
    for (QWidget* widget : made)
        if (auto* button = qobject_cast<QPushButton*>(widget))
            button->setAccessibleName(button->text());

    fitFont(form, made);
}

} // namespace wrenlow
