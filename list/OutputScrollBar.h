// SPDX-License-Identifier: MIT
#pragma once

#include <QColor>
#include <QScrollBar>
#include <QStyleOptionSlider>

#include <optional>

namespace wrenlow {

// The list's scroll bar. Where the style draws its thumb too like its track to be told apart at
// a glance (the default style: white on light grey, so that a drag lands on the track and pages
// instead), the thumb is filled with a colour 3:1 apart from the track, as the accessibility
// guidelines ask of the parts of a control. A style that sets them apart is left as it is.
class OutputScrollBar : public QScrollBar {
    Q_OBJECT

public:
    explicit OutputScrollBar(QWidget* parent = nullptr);
    // Draws the bar once as it looks with a thumb, onto an image no one sees: the style's first
    // drawing of a bar, and the thumb's fill, cost milliseconds that would otherwise fall on
    // the first frame of a flood, when the bar appears.
    void prime();

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // The fill the thumb needs, or none where the style's own will do; found by drawing the
    // style's bar once per style and palette.
    std::optional<QColor> thumbFill();
    // Drawn at rest with a thumb at the top, at `size`.
    QStyleOptionSlider restingOption(QSize size) const;

    std::optional<std::optional<QColor>> m_thumbFill;
};

} // namespace wrenlow
