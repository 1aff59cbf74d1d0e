// SPDX-License-Identifier: MIT
#pragma once

#include "LineKind.h"
#include "LineStore.h"

#include <QBasicTimer>
#include <QElapsedTimer>
#include <QWidget>

#include <optional>

#include <cstddef>
#include <cstdint>

class QScrollBar;
class QTimer;

namespace wrenlow {

// The output list: lines are only appended, never changed or removed. While its view is at the
// end it follows the newest line; the wheel and a scroll bar take it back, and new lines then
// leave the view where the user put it until it is back at the end. It takes no focus and has
// no selection. Only the rows in view are laid out and painted, and at most once a frame, so a
// line appended out of view costs no painting and a million listed lines cost no more per
// append than ten.
class OutputList : public QWidget {
    Q_OBJECT

public:
    explicit OutputList(QWidget* parent = nullptr);
    ~OutputList() override;

    // Appends one entry at the end. A line that cannot be kept (a full disk, a file size limit,
    // the temporary file's cap) is counted instead: the first such line brings one error line
    // that says why, and the next line kept is preceded by one that says how many were lost.
    void addLine(const QString& line, LineKind kind = LineKind::Received);
    // A received line: the sender's part, then the datagram as it came; it reads as the
    // socket's decoder reads the bytes.
    void addReceivedLine(QStringView sender, QByteArrayView datagram, LineTime arrived);

    qsizetype count() const;
    // Lines lost since the last one kept.
    std::uint64_t lostLines() const;
    // The entry's exact text, as it was appended.
    QString line(qsizetype index) const;
    LineKind kind(qsizetype index) const;
    // What a received line's datagram carried; none for other lines.
    std::optional<QByteArray> datagram(qsizetype index) const;
    // When the line was listed; for a received line, when the socket read it.
    LineTime time(qsizetype index) const;
    // What the entry's row shows before it is cut to the row's width: Control Pictures for
    // control characters where the font can draw them, plain-text markers where it cannot.
    QString shownText(qsizetype index) const;
    // What hovering the entry's row shows: its whole text, wrapped and bounded.
    QString wholeText(qsizetype index) const;

    // How many rows the list shows at its current height, counting a row cut off at the bottom.
    int visibleRows() const;
    // The first row in view.
    qsizetype topRow() const;
    // Whether the view is at the end and moves with each new line.
    bool following() const;
    // Where a row lies in the widget, whether or not it is in view.
    QRect rowRect(qsizetype row) const;
    // The row at a point of the widget, or -1.
    qsizetype rowAt(const QPoint& point) const;
    // Hidden while every line fits in view.
    QScrollBar* scrollBar() const;

    // How much line text may stay in memory before later lines go to a temporary file in the
    // spill directory (empty: the system's temporary directory).
    void setRamBudget(std::size_t bytes);
    void setSpillDirectory(const QString& directory);
    void setSpillCap(std::uint64_t bytes);
    std::size_t memoryBytes() const;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    template<typename Append, typename AppendAfterReport>
    void keep(Append append, AppendAfterReport appendAfterReport);
    int rowHeight() const;
    // Rows wholly in view; never less than one.
    int fullRows() const;
    qsizetype lastTop() const;
    QRect frameInside() const;
    QRect viewRect() const;
    static bool drawsControlPictures(const QFont& font);
    bool controlPictures() const;

    void showRows(qsizetype first);
    void announce();
    void placeScrollBar();
    void scheduleFrame();
    // Brings the scroll bar and the painted rows up to date with the lines appended since.
    void syncView();
    void scrolledTo(int value);

    LineStore m_lines;
    std::uint64_t m_lost = 0;
    bool m_lossListed = false;

    // Assistive technology hears of new rows at most once per kAnnounceMs: one event per line
    // made each line cost a message on the accessibility bus, and a flood of them halved
    // receiving.
    QTimer* m_announceTimer = nullptr;
    QElapsedTimer m_sinceAnnounce;
    qsizetype m_announced = 0;
    QScrollBar* m_bar = nullptr;
    QBasicTimer m_frame;
    QElapsedTimer m_lastFrame;

    bool m_following = true;
    // The first row in view while not following.
    qsizetype m_top = 0;
    // What the last frame showed, so that the next repaints only what changed.
    qsizetype m_shownCount = 0;
    qsizetype m_shownTop = 0;
    bool m_syncing = false;

    // Asked of the font only once a row is shown: the check costs more than the rest of the
    // window's start-up.
    mutable std::optional<bool> m_controlPictures;
    // Measured once per font and style, not once for every line a flood appends.
    mutable std::optional<int> m_rowHeight;
    mutable std::optional<int> m_frameWidth;
};

} // namespace wrenlow
