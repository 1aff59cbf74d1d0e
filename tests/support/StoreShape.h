// SPDX-License-Identifier: MIT
#pragma once

#include "LineStore.h"

#include <QString>
#include <QTest>

#include <cstdint>

namespace wrenlow::test {

// What a refused append must leave as it was, down to the files.
struct StoreShape {
    qsizetype size;
    std::uint64_t spilled;
    std::uint64_t onDisk;
    bool operator==(const StoreShape&) const = default;
};

inline StoreShape shapeOf(const LineStore& store)
{
    return {store.size(), store.spilledBytes(), store.spillFileBytes()};
}

inline QString describe(const StoreShape& shape)
{
    return QStringLiteral("%1 lines, %2 bytes spilled, %3 bytes on disk")
        .arg(shape.size)
        .arg(shape.spilled)
        .arg(shape.onDisk);
}

// For QCOMPARE.
inline char* toString(const StoreShape& shape)
{
    return QTest::toString(describe(shape));
}

} // namespace wrenlow::test
