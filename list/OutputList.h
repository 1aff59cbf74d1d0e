// SPDX-License-Identifier: MIT
#pragma once

#include "LineKind.h"
#include "LineSnapshot.h"
#include "LineStore.h"

#include <QStringList>
#include <QWidget>

#include <memory>
#include <optional>

#include <cstddef>
#include <cstdint>
#include <functional>

class QScrollBar;
class QTimer;

namespace wrenlow {

class AllLinesCopy;
class FoundLine;
class LineNotice;
class RowMenu;
struct RowToolTip;
class RowView;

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
    // `keptAt`: where the socket copied the datagram into datagramKeeper(), if it did.
    void addReceivedLine(QStringView sender, QByteArrayView datagram, LineTime arrived,
                         std::uint64_t keptAt = kNotKept);
    std::shared_ptr<DatagramKeeper> datagramKeeper() { return m_lines.datagramKeeper(); }
    // A sent line: the destination's part, then the datagram that went, kept as a received
    // datagram is.
    void addSentLine(QStringView destination, QByteArrayView datagram);
    // The lines listed now, for reading on another thread; the list must outlive the reads.
    // Throws std::bad_alloc.
    LineSnapshot snapshot() const { return LineSnapshot(m_lines.snapshot()); }

    qsizetype count() const;
    // Lines lost since the last one kept.
    std::uint64_t lostLines() const;
    // The entry's exact text, as it was appended.
    QString line(qsizetype index) const;
    LineKind kind(qsizetype index) const;
    // What a received or sent line's datagram carried; none for other lines.
    std::optional<QByteArray> datagram(qsizetype index) const;
    // When the line was listed; for a received line, when the socket read it.
    LineTime time(qsizetype index) const;
    // What the entry's row shows before it is cut to the row's width: Control Pictures for
    // control characters where the font can draw them, plain-text markers where it cannot.
    QString shownText(qsizetype index) const;
    // What hovering the entry's row shows, as plain text: when the line was listed, its text
    // wrapped and bounded to fit the row's screen, and for a datagram whose text does not show
    // its bytes exactly, the bytes in hex.
    QString wholeText(qsizetype index) const;
    // The words of the tool tip beyond the text, for assistive technology: the time, and the
    // bytes where the text does not show them.
    QString rowDescription(qsizetype index) const;

    // The items of every row's menu, in their places.
    static QStringList rowMenuItems();
    // Those of them the row can do; "Copy bytes as hex" only for a line that keeps its
    // datagram's bytes. The menu shows the others greyed. "Save lines…" asks for
    // saveLinesAsked().
    QStringList rowActions(qsizetype index) const;
    // Runs one of them; false for a name the row does not offer.
    bool runRowAction(qsizetype index, const QString& action);
    // The clipboard gets the line's exact text, or its datagram's bytes in hex.
    void copyLine(qsizetype index);
    void copyBytes(qsizetype index);
    // Every line as the list shows it, each ending in a line break. Gathered a slice at a time
    // between events, so that a million lines never hold the window; the clipboard gets them
    // once all are gathered, and allLinesCopied() tells it. Past copyLimit() characters it
    // keeps the newest whole lines, after a first line that says how many earlier ones it
    // left out.
    void copyAllLines();
    bool copyingAllLines() const;
    // The text "Copy all lines" gives for lines [first, end), however long.
    QString allLinesText(qsizetype first, qsizetype end) const;
    // At most this much text for the clipboard: a million lines of 50 characters and then
    // some, never a flood's gigabytes.
    static constexpr qsizetype kCopyAllUnits = qsizetype{1} << 26;
    // What "Copy all lines" may give the clipboard, its note included; kCopyAllUnits unless set.
    qsizetype copyLimit() const;
    void setCopyLimit(qsizetype units);

    // Find: looks for the next line (or the one before) that holds `text`, with its markers and
    // in any case (LineMatch), on a thread of its own, from the found line or, with none, from
    // the rows in view; around the end. Each call replaces the search still running. The line
    // found is selected, the only one, and shown: the view stops following the end until the
    // selection is cleared, and then follows again if it did before.
    void findLine(const QString& text, bool forward);
    // The same, from the line before the found one: what a change to the text looks for.
    void findFromFoundLine(const QString& text);
    void clearFoundLine();
    // Back to following the end, as after the user's own send; while a found line is shown,
    // once it is cleared.
    void followEnd();
    // The selected line, or -1.
    qsizetype foundLine() const;
    // Opens the row's menu below it, as a right click on it does.
    void openRowMenu(qsizetype row);
    // The row whose menu is open, or -1: highlighted, not selected.
    qsizetype menuRow() const;

Q_SIGNALS:
    void allLinesCopied();
    void saveLinesAsked();
    // A search ended: the line found, or -1 when no line holds the text.
    void lineSearched(qsizetype row);

public:
    // How many rows the list shows at its current height, counting a row cut off at the bottom.
    int visibleRows() const;
    // The first row in view: the one the last frame showed, which is where a click lands, even
    // while lines that will move the view at the next frame are already listed.
    qsizetype topRow() const;
    // Whether the view is at the end and moves with each new line.
    bool following() const;
    // Where a row lies in the widget, whether or not it is in view.
    QRect rowRect(qsizetype row) const;
    // The row the screen shows at a point of the widget, or -1.
    qsizetype rowAt(const QPoint& point) const;
    // Hidden while every line fits in view. It lies over the list's right edge, but is the
    // list's sibling when the list has a parent.
    QScrollBar* scrollBar() const;

    // How much line text may stay in memory before later lines go to a temporary file in the
    // spill directory (empty: the system's temporary directory).
    void setRamBudget(std::size_t bytes);
    void setSpillDirectory(const QString& directory);
    void setSpillCap(std::uint64_t bytes);
    // Where a sent line's datagram went when the line does not say so itself (it names a host
    // by name): the words for its tip and description after the time, or none. The list keeps
    // no addresses of its own.
    using SentToText = std::function<QString(qsizetype row)>;
    void setSentToText(SentToText sentTo) { m_sentTo = std::move(sentTo); }
    std::size_t memoryBytes() const;

    // Rows of text of many scripts the list has drawn off screen so far. It draws them, a row
    // at a time between events, from its first frame on, and holds off while lines pour in:
    // the first rows drawn load fonts and fill caches, which a flood's first frame would
    // otherwise wait for.
    int primedRows() const { return m_primedRows; }
    static constexpr int kPrimingRows = 32;

protected:
    bool event(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    template<typename Append, typename AppendAfterReport>
    void keep(Append append, AppendAfterReport appendAfterReport);
    void showRows(qsizetype first);
    bool controlPictures() const;
    QString textOrFailure(qsizetype row) const;
    RowToolTip toolTip(qsizetype row) const;
    QString timeLine(qsizetype row) const;
    // The datagram's bytes where the row's text does not show them exactly, else none.
    std::optional<QByteArray> bytesToShow(qsizetype row) const;
    void primeRow();

    LineStore m_lines;
    std::uint64_t m_lost = 0;
    bool m_lossListed = false;

    // What a screen reader speaks of new lines without the user moving.
    LineNotice* m_notice = nullptr;
    // Asked of the font only once a row is shown: the check costs more than the rest of the
    // window's start-up.
    mutable std::optional<bool> m_controlPictures;
    QTimer* m_primeTimer = nullptr;
    int m_primedRows = 0;
    qsizetype m_countAtPrime = 0;
    SentToText m_sentTo;

    // After the lines, so that they go first: the search reads the lines on its own thread.
    std::unique_ptr<RowView> m_view;
    std::unique_ptr<RowMenu> m_menu;
    std::unique_ptr<FoundLine> m_found;
    std::unique_ptr<AllLinesCopy> m_copy;
};

} // namespace wrenlow
