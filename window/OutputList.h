// SPDX-License-Identifier: MIT
#pragma once

#include "LineStore.h"

#include <QWidget>

namespace wrenlow {

// The output list: lines are only appended, never changed, removed or scrolled. Only the rows
// in view are laid out and painted, so a line appended out of view costs no painting and a
// million listed lines cost no more per append than ten.
class OutputList : public QWidget {
    Q_OBJECT

public:
    explicit OutputList(QWidget* parent = nullptr);
    ~OutputList() override;

    // Appends one entry at the end; throws Failure when its text cannot be kept.
    void addLine(const QString& line);

    qsizetype count() const;
    // The entry's exact text, as it was appended.
    QString line(qsizetype index) const;

    // How many rows the list shows at its current height.
    int visibleRows() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int rowHeight() const;

    LineStore m_lines;
};

} // namespace wrenlow
