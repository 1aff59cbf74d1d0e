// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace wrenlow {

// Append-only store of the output list's exact texts, packed as UTF-8 in large chunks with a
// small index per line, so that a million listed lines cost little memory and appending is O(1).
// Past a memory budget the text of later lines goes to an unlinked temporary file instead, so a
// flood that never ends fills the disk rather than the memory.
class LineStore {
public:
    static constexpr std::size_t kDefaultRamBudget = std::size_t{256} << 20;

    LineStore();
    // An empty spill directory means the system's temporary directory.
    explicit LineStore(std::size_t ramBudget, QString spillDirectory = QString());
    ~LineStore();
    LineStore(const LineStore&) = delete;
    LineStore& operator=(const LineStore&) = delete;

    // Throws Failure when the text cannot be kept; the store is then as it was before.
    void append(const QString& text);
    qsizetype size() const;
    // Throws Failure when a line kept on disk can no longer be read.
    QString at(qsizetype index) const;

    // Both apply to lines appended later. Once lines have gone to disk, later lines follow them
    // there whatever the budget, so that the text stays in the order it arrived.
    void setRamBudget(std::size_t bytes);
    void setSpillDirectory(const QString& directory);

    // Heap memory the store holds: text chunks, index and working buffer.
    std::size_t memoryBytes() const;
    // Bytes of line text kept in the temporary file.
    std::uint64_t spilledBytes() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace wrenlow
