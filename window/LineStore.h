// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <cstdint>
#include <vector>

namespace wrenlow {

// Append-only store of the output list's exact texts, packed as UTF-8 in large chunks with a
// small index per line, so that a million listed lines cost little memory and appending is O(1).
class LineStore {
public:
    LineStore();
    ~LineStore();
    LineStore(const LineStore&) = delete;
    LineStore& operator=(const LineStore&) = delete;

    // Throws Failure when the text cannot be kept.
    void append(const QString& text);
    qsizetype size() const;
    QString at(qsizetype index) const;

private:
    struct Impl;
    Impl* m_impl;
};

} // namespace wrenlow
