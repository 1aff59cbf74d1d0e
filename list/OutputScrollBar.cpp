// SPDX-License-Identifier: MIT
#include "OutputScrollBar.h"

#include "ReadableColour.h"

#include <QEvent>
#include <QImage>
#include <QPainter>
#include <QStyle>

#include <algorithm>

namespace wrenlow {

namespace {

// The guidelines' 3:1, with room for the shading that styles give a track across its width.
constexpr double kAimedContrast = 3.5;

} // namespace

// Lets the style paint the scroll bar, then fills the thumb with another colour where it stands
// too little apart from its track. thumbFill() finds that colour by drawing a sample bar into an
// image and comparing a thumb pixel with a track pixel. The result is kept until the style or
// palette changes, and prime() can have it ready before the first paint.
OutputScrollBar::OutputScrollBar(QWidget* parent) : QScrollBar(Qt::Vertical, parent) {}

void OutputScrollBar::changeEvent(QEvent* event)
{
    // The fill was measured from pixels of the old style and palette; the next paint or prime()
    // measures again.
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange)
        m_thumbFill.reset();
    QScrollBar::changeEvent(event);
}

void OutputScrollBar::paintEvent(QPaintEvent* event)
{
    QScrollBar::paintEvent(event);
    const std::optional<QColor> fill = thumbFill();
    if (!fill)
        return;
    QStyleOptionSlider option;
    initStyleOption(&option);
    // Taken from the bar's real range and value, not the resting sample, so that the fill follows
    // the thumb as it moves.
    const QRect thumb = style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
    // Inside the style's outline, which keeps showing hover and press.
    const QRect inside = thumb.adjusted(1, 1, -1, -1);
    if (inside.isEmpty())
        return;
    QPainter painter(this);
    painter.fillRect(inside, *fill);
}

void OutputScrollBar::prime()
{
    thumbFill();
    if (width() <= 0 || height() <= 0)
        return;
    const QStyleOptionSlider option = restingOption(size());
    QImage image(option.rect.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    style()->drawComplexControl(QStyle::CC_ScrollBar, &option, &painter, this);
}

QStyleOptionSlider OutputScrollBar::restingOption(QSize size) const
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    option.rect = QRect(QPoint(0, 0), size);
    // A fixed range, so that the sample has a thumb with bare track below it even while the real
    // bar has nothing to scroll.
    option.minimum = 0;
    option.maximum = 100;
    option.pageStep = 20;
    option.singleStep = 1;
    option.sliderPosition = 0;
    option.sliderValue = 0;
    option.upsideDown = false;
    option.subControls = QStyle::SC_All;
    option.state &= ~(QStyle::State_MouseOver | QStyle::State_Sunken | QStyle::State_HasFocus);
    option.activeSubControls = QStyle::SC_None;
    return option;
}

std::optional<QColor> OutputScrollBar::thumbFill()
{
    // The outer optional tells whether the bar was measured, the inner one whether it needs a
    // fill; a style that needs none is thus not measured at every paint.
    if (m_thumbFill)
        return *m_thumbFill;
    // A bar of this one's width, its thumb at the top of a long groove, at rest.
    const int extent = std::max(8, style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this));
    const QStyleOptionSlider option = restingOption(QSize(extent, 12 * extent));
    QImage image(option.rect.size(), QImage::Format_RGB32);
    image.fill(palette().color(QPalette::Window));
    {
        // The painter must be gone before the pixels are read.
        QPainter painter(&image);
        style()->drawComplexControl(QStyle::CC_ScrollBar, &option, &painter, this);
    }
    const QRect thumb = style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
    const QRect groove = style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarGroove, this);
    // Halfway between the ends of thumb and groove: with bottoms at 40 and 180, y is 110.
    const QPoint onTrack((groove.left() + groove.right()) / 2, (thumb.bottom() + groove.bottom()) / 2);
    // Without a thumb and bare track to sample there is nothing to compare, so the style's thumb
    // stays, and that answer is kept too.
    if (thumb.isEmpty() || !image.rect().contains(thumb.center()) || !groove.contains(onTrack)
        || thumb.contains(onTrack)) {
        m_thumbFill.emplace(std::nullopt);
        return std::nullopt;
    }
    const QColor own = image.pixelColor(thumb.center());
    const QColor track = image.pixelColor(onTrack);
    if (contrast(own, track) >= kAimedContrast)
        m_thumbFill.emplace(std::nullopt);
    else
        m_thumbFill.emplace(readableOn(own, track, kAimedContrast));
    return *m_thumbFill;
}

} // namespace wrenlow
