// SPDX-License-Identifier: MIT
// Checks the main window against its design, from two sides.
//
// The widgets: it builds the window as the program does and compares every control's kind,
// parent, place, size, fixed text and enabled flag with the tests' design table (Design.h, kept
// apart from the window's own table, so that a slip in either shows), and measures each text
// with the toolkit's font metrics at the screen's scale.
//
// The pixels: given a screenshot of the running program at the same scale, it finds each
// box's border exactly on the design's edges (background just outside, something else just
// inside), and for every label, the button and each text box finds the text's ink inside the
// room the text is clipped to, not touching its edges: a cut-off text ends in ink on the edge.
//
//   wrenlow_window_check [SCREENSHOT.png]
//   wrenlow_window_check --point-size N
//   wrenlow_window_check --offline
//
// The second form checks the widgets only, under a desktop font of N points: a font larger
// than the design's grows every place by the ratio of the fonts' heights. The third checks the
// widgets only, of a window whose socket the system refuses at every step: it binds no port,
// so it runs anywhere, without a network namespace of its own.
//
// Run it where the program runs (same display, same QT_SCALE_FACTOR) and after the program
// has quit, since the window it builds binds the same port.
#include "Contrast.h"
#include "DatagramEngine.h"
#include "Design.h"
#include "OutputList.h"
#include "frmWrenlow.h"

#include <QAccessible>
#include <QApplication>
#include <QFontMetricsF>
#include <QFrame>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionFrame>
#include <QTest>

#include <netdb.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

namespace {

using Kind = wrenlow::test::design::Kind;
using Design = wrenlow::test::design::Control;
using wrenlow::test::design::kClientHeight;
using wrenlow::test::design::kClientWidth;
using wrenlow::test::design::kTwipsPerPixel;
constexpr const auto& kDesign = wrenlow::test::design::kControls;

// Channel differences up to this are the same colour; the borders here differ from the
// background by 16 or more.
constexpr int kSameColour = 6;
// Text ink: darker or lighter than the row's background by more than this. Disabled grey text
// on its grey base still differs by about 50.
constexpr int kInk = 32;

int failures = 0;

void fail(const QString& what)
{
    ++failures;
    std::printf("FAIL %s\n", qPrintable(what));
}

void pass(const QString& what)
{
    std::printf("ok   %s\n", qPrintable(what));
}

// The desktop font size the design was drawn for, and how much a larger one grows the form.
constexpr qreal kDesignPointSize = 9.0;
qreal designScale = 1.0;

int toPixels(int twips)
{
    return qRound(twips * designScale / kTwipsPerPixel);
}

QRect pixels(int left, int top, int width, int height)
{
    return QRect(toPixels(left), toPixels(top), toPixels(width), toPixels(height));
}

QRect pixels(const Design& d)
{
    return pixels(d.left, d.top, d.width, d.height);
}

const Design& design(const char* name)
{
    return *std::find_if(kDesign.begin(), kDesign.end(),
                         [name](const Design& d) { return qstrcmp(d.name, name) == 0; });
}

// The control's place in the window's client area, in logical pixels.
QRect inWindow(const Design& d)
{
    const QRect own = pixels(d);
    return d.parent ? own.translated(pixels(design(d.parent)).topLeft()) : own;
}

QString show(const QRect& r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

bool kindMatches(const QWidget* w, Kind kind)
{
    switch (kind) {
    case Kind::List: {
        // A list box of the program's own drawing: it must at least present itself as a list.
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(const_cast<QWidget*>(w));
        return accessible && accessible->role() == QAccessible::List;
    }
    case Kind::Frame:
        return qobject_cast<const QFrame*>(w) && !qobject_cast<const QLabel*>(w);
    case Kind::Label:
        return qobject_cast<const QLabel*>(w) != nullptr;
    case Kind::TextBox:
        return qobject_cast<const QLineEdit*>(w) != nullptr;
    case Kind::Button:
        return qobject_cast<const QPushButton*>(w) != nullptr;
    }
    return false;
}

// Where the text of a control is drawn and clipped, in the control's own coordinates.
QRect textRoom(const QWidget* w)
{
    if (const auto* label = qobject_cast<const QLabel*>(w)) {
        const int m = label->margin();
        return label->contentsRect().adjusted(m, m, -m, -m);
    }
    if (const auto* button = qobject_cast<const QPushButton*>(w)) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        return button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
    }
    if (const auto* box = qobject_cast<const QLineEdit*>(w)) {
        QStyleOptionFrame option;
        option.initFrom(box);
        option.lineWidth = box->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, box);
        option.midLineWidth = 0;
        option.state |= QStyle::State_Sunken;
        option.features = QStyleOptionFrame::None;
        const QRect contents = box->style()->subElementRect(QStyle::SE_LineEditContents, &option, box);
        return contents.marginsRemoved(box->textMargins());
    }
    return QRect();
}

QString textOf(const QWidget* w)
{
    if (const auto* label = qobject_cast<const QLabel*>(w))
        return label->text();
    if (const auto* button = qobject_cast<const QPushButton*>(w))
        return button->text();
    if (const auto* box = qobject_cast<const QLineEdit*>(w))
        return box->text();
    return QString();
}

void checkWidgets(const wrenlow::frmWrenlow& window, QHash<QString, QRect>& rooms)
{
    const QSize client = pixels(0, 0, kClientWidth, kClientHeight).size();
    if (window.size() != client)
        fail(QStringLiteral("window: client area %1x%2, design %3x%4")
                 .arg(window.width())
                 .arg(window.height())
                 .arg(client.width())
                 .arg(client.height()));
    else
        pass(QStringLiteral("window: client area %1x%2").arg(client.width()).arg(client.height()));
    if (window.windowTitle() != QStringLiteral("Wrenlow"))
        fail(QStringLiteral("window: caption \"%1\"").arg(window.windowTitle()));

    for (const Design& d : kDesign) {
        const QString name = QString::fromLatin1(d.name);
        const auto* w = window.findChild<const QWidget*>(name);
        if (w == nullptr) {
            fail(name + QStringLiteral(": no such control"));
            continue;
        }
        const QWidget* parent = w->parentWidget();
        const bool parentOk = d.parent ? parent && parent->objectName() == QLatin1String(d.parent) : parent == &window;
        const QString problems = [&] {
            QStringList p;
            if (!kindMatches(w, d.kind))
                p << QStringLiteral("is a %1").arg(QString::fromLatin1(w->metaObject()->className()));
            if (!parentOk)
                p << QStringLiteral("parent is %1").arg(parent ? parent->objectName() : QStringLiteral("none"));
            if (w->geometry() != pixels(d))
                p << QStringLiteral("at %1, design %2").arg(show(w->geometry()), show(pixels(d)));
            if (d.text && textOf(w) != QLatin1String(d.text))
                p << QStringLiteral("text \"%1\", design \"%2\"").arg(textOf(w), QLatin1String(d.text));
            if (d.enabled && w->isEnabled() != *d.enabled)
                p << QStringLiteral("enabled %1").arg(w->isEnabled());
            if (!w->isVisible())
                p << QStringLiteral("hidden");
            return p.join(QStringLiteral("; "));
        }();
        if (!problems.isEmpty()) {
            fail(name + QStringLiteral(": ") + problems);
            continue;
        }

        const QString text = textOf(w);
        if (d.kind == Kind::Label || d.kind == Kind::Button || d.kind == Kind::TextBox) {
            const QRect room = textRoom(w);
            // A text box keeps a little room on either side of its text.
            const qreal side = d.kind == Kind::TextBox ? 2 : 0;
            const QFontMetricsF metrics(w->font(), w);
            const qreal needed = metrics.horizontalAdvance(text) + 2 * side;
            rooms.insert(name, QRect(w->mapTo(&window, room.topLeft()), room.size()));
            if (needed > room.width() || metrics.height() > room.height()) {
                fail(QStringLiteral("%1: \"%2\" needs %3x%4, has %5x%6 (font %7 %8pt)")
                         .arg(name, text)
                         .arg(needed)
                         .arg(metrics.height())
                         .arg(room.width())
                         .arg(room.height())
                         .arg(w->font().family())
                         .arg(w->font().pointSizeF()));
                continue;
            }
            pass(QStringLiteral("%1: at %2, \"%3\" needs %4x%5 of %6x%7")
                     .arg(name, show(w->geometry()), text)
                     .arg(needed, 0, 'f', 1)
                     .arg(metrics.height(), 0, 'f', 1)
                     .arg(room.width())
                     .arg(room.height()));
        } else {
            pass(QStringLiteral("%1: at %2").arg(name, show(w->geometry())));
        }
    }
}

int difference(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

QRgb commonest(const QImage& image, const QRect& r)
{
    QHash<QRgb, int> counts;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            ++counts[image.pixel(x, y)];
    QRgb best = 0;
    int most = -1;
    for (auto i = counts.cbegin(); i != counts.cend(); ++i)
        if (i.value() > most) {
            best = i.key();
            most = i.value();
        }
    return best;
}

QRect scaled(const QRect& r, qreal scale)
{
    return QRect(qRound(r.x() * scale), qRound(r.y() * scale), qRound(r.width() * scale), qRound(r.height() * scale));
}

// Each side: the pixel just outside is the parent's background, and the control's outermost
// logical pixel (one device pixel at scale 1, two at scale 2) holds something else. The style
// may draw a line anywhere within that pixel once it is split into several device pixels.
void checkBorder(const QImage& image, const Design& d, qreal scale)
{
    const QRect r = scaled(inWindow(d), scale);
    // The window's own background shows in its margin left of the controls: the list's white
    // base may cover more of the window than that grey does.
    const QRect margin(0, 0, pixels(design("lstOutput")).left(), pixels(0, 0, 0, kClientHeight).height());
    const QRect parentArea = scaled(d.parent ? inWindow(design(d.parent)) : margin, scale);
    const QRgb background = commonest(image, parentArea);
    const int band = std::max(1, qRound(scale));
    QStringList wrong;
    for (const qreal along : {0.25, 0.5, 0.75}) {
        const int x = r.left() + qRound(r.width() * along);
        const int y = r.top() + qRound(r.height() * along);
        const struct {
            const char* side;
            QPoint edge, inward;
        } probes[] = {
            {"left", {r.left(), y}, {1, 0}},
            {"right", {r.right(), y}, {-1, 0}},
            {"top", {x, r.top()}, {0, 1}},
            {"bottom", {x, r.bottom()}, {0, -1}},
        };
        for (const auto& p : probes) {
            const bool outsideIsBackground = difference(image.pixel(p.edge - p.inward), background) <= kSameColour;
            bool borderInside = false;
            for (int i = 0; i < band; ++i)
                borderInside = borderInside || difference(image.pixel(p.edge + i * p.inward), background) > kSameColour;
            if (!outsideIsBackground || !borderInside)
                wrong << QStringLiteral("%1 edge at %2,%3").arg(QLatin1String(p.side)).arg(p.edge.x()).arg(p.edge.y());
        }
    }
    wrong.removeDuplicates();
    if (wrong.isEmpty())
        pass(QStringLiteral("%1: border on the design's edges at %2").arg(QLatin1String(d.name), show(r)));
    else
        fail(QStringLiteral("%1: no border where the design puts it (%2): %3")
                 .arg(QLatin1String(d.name), show(r), wrong.join(QStringLiteral(", "))));
}

// The part of a control's text room that is its own: a control made later in the same parent
// paints over it (the design lets Label1's last row lie under txtSend's top border).
QRect unshadowed(const Design& d, QRect room)
{
    bool later = false;
    for (const Design& other : kDesign) {
        if (&other == &d) {
            later = true;
            continue;
        }
        if (!later || other.parent == nullptr || d.parent == nullptr || qstrcmp(other.parent, d.parent) != 0)
            continue;
        const QRect over = inWindow(other) & room;
        if (over.isEmpty())
            continue;
        if (over.width() == room.width() && over.bottom() == room.bottom())
            room.setBottom(over.top() - 1);
        else if (over.width() == room.width() && over.top() == room.top())
            room.setTop(over.bottom() + 1);
        else if (over.height() == room.height() && over.right() == room.right())
            room.setRight(over.left() - 1);
        else if (over.height() == room.height() && over.left() == room.left())
            room.setLeft(over.right() + 1);
    }
    return room;
}

// The text's ink lies inside its room; a label's may start at the room's left edge, since
// that is where left-aligned text begins.
void checkInk(const QImage& image, const Design& d, const QRect& room, qreal scale)
{
    QRect r = scaled(unshadowed(d, room), scale);
    // The rounded corners and inner shade of a box's frame reach into its text room by one
    // logical pixel; text never starts there.
    if (d.kind != Kind::Label) {
        const int frame = qRound(scale);
        r.adjust(frame, frame, -frame, -frame);
    }
    int left = INT_MAX, right = -1, top = INT_MAX, bottom = -1;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        const QRgb background = commonest(image, QRect(r.left(), y, r.width(), 1));
        for (int x = r.left(); x <= r.right(); ++x)
            if (difference(image.pixel(x, y), background) > kInk) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    }
    const QString name = QLatin1String(d.name);
    if (right < 0) {
        fail(name + QStringLiteral(": no text to be seen in ") + show(r));
        return;
    }
    const QRect ink(QPoint(left, top), QPoint(right, bottom));
    const bool mayTouchLeft = d.kind == Kind::Label;
    const bool inside = right < r.right() && top > r.top() && bottom < r.bottom() && (mayTouchLeft || left > r.left());
    const bool whereDesigned = d.kind != Kind::Label || left - r.left() <= qRound(3 * scale);
    if (!inside)
        fail(QStringLiteral("%1: text cut off: ink %2 reaches the edge of %3").arg(name, show(ink), show(r)));
    else if (!whereDesigned)
        fail(QStringLiteral("%1: text starts %2 px into its place").arg(name).arg(left - r.left()));
    else
        pass(QStringLiteral("%1: text ink %2 inside %3").arg(name, show(ink), show(r)));
}

using wrenlow::test::contrastRatio;
using wrenlow::test::kReadableContrast;

// Each row of the list that holds text: its strongest ink against the row's background reads
// at least kReadableContrast, whatever palette the program ran in. The rows lie where the
// window the check builds puts them; the scroll bar's room is left out.
void checkListRows(const QImage& image, qreal scale, const wrenlow::frmWrenlow& window)
{
    const auto* list = window.findChild<const wrenlow::OutputList*>(QStringLiteral("lstOutput"));
    if (list == nullptr)
        return;
    const QRect first = list->rowRect(list->topRow());
    const int bar = list->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list->scrollBar());
    const QRect inside = list->rect().adjusted(first.left(), first.top(), -first.left(), -first.top());
    int rows = 0;
    double weakest = 21;
    for (int k = 0; k < list->visibleRows(); ++k) {
        // Whole rows only, a pixel clear of the frame's shading at either side.
        const QRect band(first.left() + 1, first.top() + k * first.height(), inside.width() - bar - 2, first.height());
        if (!inside.contains(band))
            break;
        const QRect r = scaled(QRect(list->mapTo(&window, band.topLeft()), band.size()), scale);
        const QRgb background = commonest(image, r);
        QRgb ink = background;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                if (contrastRatio(image.pixel(x, y), background) > contrastRatio(ink, background))
                    ink = image.pixel(x, y);
        if (difference(ink, background) <= kInk)
            continue;
        ++rows;
        const double ratio = contrastRatio(ink, background);
        weakest = std::min(weakest, ratio);
        if (ratio < kReadableContrast)
            fail(QStringLiteral("lstOutput: row %1 reads %2:1 (ink %3 on %4), less than %5:1")
                     .arg(k)
                     .arg(ratio, 0, 'f', 2)
                     .arg(QColor(ink).name(), QColor(background).name())
                     .arg(kReadableContrast));
    }
    if (rows == 0)
        fail(QStringLiteral("lstOutput: no row with text to be seen"));
    else if (weakest >= kReadableContrast)
        pass(QStringLiteral("lstOutput: %1 row(s) with text, the faintest reads %2:1")
                 .arg(rows)
                 .arg(weakest, 0, 'f', 2));
}

void checkScreenshot(const QString& path, qreal scale, const QHash<QString, QRect>& rooms,
                     const wrenlow::frmWrenlow& window)
{
    QImage image(path);
    if (image.isNull()) {
        fail(QStringLiteral("cannot read the screenshot %1").arg(path));
        return;
    }
    image = image.convertToFormat(QImage::Format_RGB32);
    const QSize expected = scaled(pixels(0, 0, kClientWidth, kClientHeight), scale).size();
    if (image.size() != expected) {
        fail(QStringLiteral("screenshot is %1x%2, the window at scale %3 is %4x%5")
                 .arg(image.width())
                 .arg(image.height())
                 .arg(scale)
                 .arg(expected.width())
                 .arg(expected.height()));
        return;
    }
    pass(QStringLiteral("screenshot %1x%2 at scale %3").arg(image.width()).arg(image.height()).arg(scale));
    for (const Design& d : kDesign) {
        if (d.kind == Kind::List || d.kind == Kind::Frame || d.kind == Kind::TextBox || d.kind == Kind::Button)
            checkBorder(image, d, scale);
        const auto room = rooms.constFind(QLatin1String(d.name));
        if (room != rooms.cend())
            checkInk(image, d, *room, scale);
    }
    checkListRows(image, scale, window);
}

// More lines than the list shows: its scroll bar appears inside its frame, takes no focus, and
// no control moves or changes size.
void checkScrollBar(wrenlow::frmWrenlow& window)
{
    auto* list = window.findChild<wrenlow::OutputList*>(QStringLiteral("lstOutput"));
    QScrollBar* bar = list ? list->scrollBar() : nullptr;
    if (bar == nullptr) {
        fail(QStringLiteral("lstOutput: no scroll bar"));
        return;
    }
    QHash<QString, QRect> before;
    for (const Design& d : kDesign)
        if (const auto* w = window.findChild<const QWidget*>(QLatin1String(d.name)))
            before.insert(QLatin1String(d.name), w->geometry());
    const bool hiddenWhileFew = !bar->isVisible();

    constexpr int kLines = 30;
    for (int i = list->count(); i < kLines; ++i)
        list->addLine(QStringLiteral("192.0.2.20[1001]>>line %1").arg(i + 1), wrenlow::LineKind::Received);
    const bool shown = QTest::qWaitFor([bar] { return bar->isVisible(); });

    QStringList problems;
    if (!hiddenWhileFew)
        problems << QStringLiteral("shows before the lines fill the list");
    if (!shown)
        problems << QStringLiteral("does not show with %1 lines").arg(kLines);
    // Beside the list in the widget tree, so that the list's accessible children are its lines
    // alone, yet on screen inside the list's frame.
    if (bar->parentWidget() != list->parentWidget())
        problems << QStringLiteral("does not hang beside lstOutput");
    const int frame = list->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, list);
    const QRect inside = list->rect().adjusted(frame, frame, -frame, -frame);
    const QRect barInList(list->mapFromGlobal(bar->mapToGlobal(QPoint(0, 0))), bar->size());
    if (!inside.contains(barInList))
        problems << QStringLiteral("at %1, outside the list's frame %2").arg(show(barInList), show(inside));
    if (bar->focusPolicy() != Qt::NoFocus || list->focusPolicy() != Qt::NoFocus)
        problems << QStringLiteral("can take the focus");
    for (auto i = before.cbegin(); i != before.cend(); ++i) {
        const auto* w = window.findChild<const QWidget*>(i.key());
        if (w->geometry() != i.value())
            problems << QStringLiteral("%1 moved from %2 to %3").arg(i.key(), show(i.value()), show(w->geometry()));
    }
    if (problems.isEmpty())
        pass(QStringLiteral("lstOutput: scroll bar at %1 inside the frame with %2 lines; no control moved")
                 .arg(show(bar->geometry()))
                 .arg(kLines));
    else
        fail(QStringLiteral("lstOutput: scroll bar ") + problems.join(QStringLiteral("; ")));
}

} // namespace

namespace {

// Every call fails as a machine without networking would answer, so the window starts as
// far as the form goes and shows its start-up failure in the list.
class RefusingEngine : public wrenlow::DatagramEngine {
public:
    int open(int&, bool&) override { return EAFNOSUPPORT; }
    int bind(int, bool, std::uint16_t) override { return EAFNOSUPPORT; }
    int send(int, const wrenlow::PeerAddress&, const char*, std::size_t) override { return EAFNOSUPPORT; }
    int receive(int, wrenlow::ReceiveBatch&) override { return EAGAIN; }
    int dropCount(int, std::uint32_t&) override { return EAFNOSUPPORT; }
    int udpErrorCounts(wrenlow::UdpErrorCounts&) override { return ENOENT; }
    int readQueuedError(int, wrenlow::QueuedError&) override { return EAGAIN; }
    int wait(int, int, int, wrenlow::Readiness&) override { return EAFNOSUPPORT; }
    int takePendingError(int, int& pending) override
    {
        pending = 0;
        return EAFNOSUPPORT;
    }
    void close(int) override {}
    int localIPv4(QString&) override { return ENETDOWN; }
    int resolve(const QString&, std::vector<wrenlow::PeerAddress>&, QString& error) override
    {
        error = QStringLiteral("no network");
        return EAI_FAIL;
    }
};

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QStringList args = QApplication::arguments();
    const bool offline = args.removeAll(QStringLiteral("--offline")) > 0;
    if (args.size() == 3 && args.at(1) == QLatin1String("--point-size")) {
        QFont desktop = QApplication::font();
        desktop.setPointSizeF(args.at(2).toDouble());
        QApplication::setFont(desktop);
        QFont design = desktop;
        design.setPointSizeF(kDesignPointSize);
        designScale = std::max(1.0, QFontMetricsF(desktop).height() / QFontMetricsF(design).height());
        args = args.mid(0, 1);
    }
    if (args.size() > 2 || (offline && args.size() > 1)) {
        std::fprintf(stderr, "usage: %s [SCREENSHOT.png | --point-size N | --offline]\n", argv[0]);
        return 2;
    }

    wrenlow::frmWrenlow window(offline ? std::make_shared<RefusingEngine>() : wrenlow::makePosixEngine());
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        std::fprintf(stderr, "the window was never shown\n");
        return 1;
    }
    const qreal scale = window.devicePixelRatioF();
    // At a fractional scale the style rounds each edge its own way; the design's pixels are
    // whole only at whole scales.
    if (scale != std::round(scale)) {
        std::fprintf(stderr, "scale %g: only whole-number scales can be checked\n", scale);
        return 2;
    }
    std::printf("scale %g, design scale %g, font %s %gpt\n", scale, designScale, qPrintable(window.font().family()),
                window.font().pointSizeF());

    QHash<QString, QRect> rooms;
    checkWidgets(window, rooms);
    if (args.size() == 2)
        checkScreenshot(args.at(1), scale, rooms, window);
    checkScrollBar(window);

    std::printf("%s: %d problem(s)\n", failures ? "FAILED" : "PASSED", failures);
    return failures ? 1 : 0;
}
