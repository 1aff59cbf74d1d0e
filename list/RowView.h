// SPDX-License-Identifier: MIT
#pragma once

#include <QBasicTimer>
#include <QElapsedTimer>
#include <QObject>
#include <QRect>

#include <optional>
#include <utility>

class QWheelEvent;

namespace wrenlow {

class OutputList;
class OutputScrollBar;

// Which rows the list shows and where they lie. While the view is at the end it follows the
// newest line; the wheel and the scroll bar take it back, and new lines then leave it where the
// user put it until it is back at the end. The screen catches up with appended lines at most
// once a frame. The list's open row menu and its found line hold the view.
class RowView : public QObject {
    Q_OBJECT

public:
    explicit RowView(OutputList* list);
    ~RowView() override;

    // How many rows the view shows, counting a row cut off at the bottom.
    int visibleRows() const;
    // Rows wholly in view; never less than one.
    int fullRows() const;
    // The first row the last frame showed.
    qsizetype topRow() const { return m_shownTop; }
    bool following() const { return m_following; }
    int rowHeight() const;
    QRect rowRect(qsizetype row) const;
    // The row the screen shows at a point of the list, or -1.
    qsizetype rowAt(const QPoint& point) const;
    // The rows' part of the list.
    QRect viewRect() const;
    // The first and last rows that lie in `area`, in view and listed; first > last for none.
    std::pair<qsizetype, qsizetype> rowsIn(const QRect& area) const;
    OutputScrollBar* scrollBar() const { return m_bar; }

    void scheduleFrame();
    // Brings the scroll bar and the painted rows up to date with the lines appended since.
    void sync();
    void follow();
    // Stops following and brings `row` into view, in the middle unless it is wholly in view.
    void hold(qsizetype row);
    void updateRow(qsizetype row);

    // What the list's own events mean for the view.
    void listRestyled();
    void listMoved();
    void listResized();
    void listHidden();
    void listReparented();
    void wheel(QWheelEvent* event);

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    qsizetype lastTop() const;
    // The first row the next frame shows.
    qsizetype wantedTop() const;
    QRect frameInside() const;
    void placeScrollBar();
    void hangScrollBar();
    bool barShown() const;
    void scrolledTo(int value);

    OutputList* m_list;
    OutputScrollBar* m_bar;
    // Where the scroll bar lies, in the list's own coordinates.
    QRect m_barRect;
    QBasicTimer m_frame;
    QElapsedTimer m_lastFrame;

    bool m_following = true;
    // The first row in view while not following.
    qsizetype m_top = 0;
    // What the last frame showed, so that the next repaints only what changed.
    qsizetype m_shownCount = 0;
    qsizetype m_shownTop = 0;
    bool m_syncing = false;

    // Measured once per font and style, not once for every line a flood appends.
    mutable std::optional<int> m_rowHeight;
    mutable std::optional<int> m_frameWidth;
};

} // namespace wrenlow
