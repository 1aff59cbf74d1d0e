// SPDX-License-Identifier: MIT
#pragma once

#include <QColor>
#include <QScrollBar>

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

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // The fill the thumb needs, or none where the style's own will do; found by drawing the
    // style's bar once per style and palette.
    std::optional<QColor> thumbFill();

    std::optional<std::optional<QColor>> m_thumbFill;
};

} // namespace wrenlow
