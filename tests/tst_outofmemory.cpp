// SPDX-License-Identifier: MIT
// The socket where memory runs out: each big allocation Bind makes on the caller's thread fails
// in turn, and each time the caller gets a Failure, the socket stays unbound and no descriptor
// is left open. Small ones never fail here: the toolkit itself cannot survive those.
#include "DatagramSocket.h"
#include "Failure.h"
#include "Peer.h"
#include "TestMain.h"

#include <QDir>
#include <QTest>

#include <cstdlib>
#include <new>

using wrenlow::DatagramSocket;
using wrenlow::Failure;

namespace {

// Big allocations through operator new left on this thread before every further one fails;
// -1 while none is to fail. Other threads allocate as ever.
thread_local long t_allocationsLeft = -1;
constexpr std::size_t kBig = 4096;

bool mayAllocate(std::size_t size)
{
    if (size < kBig || t_allocationsLeft < 0)
        return true;
    if (t_allocationsLeft == 0)
        return false;
    --t_allocationsLeft;
    return true;
}

void* allocate(std::size_t size)
{
    if (!mayAllocate(size))
        throw std::bad_alloc();
    if (void* p = std::malloc(size != 0 ? size : 1))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned(std::size_t size, std::align_val_t alignment)
{
    if (!mayAllocate(size))
        throw std::bad_alloc();
    const auto align = static_cast<std::size_t>(alignment);
    if (void* p = std::aligned_alloc(align, (size + align - 1) / align * align))
        return p;
    throw std::bad_alloc();
}

int openDescriptors()
{
    return static_cast<int>(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::System).size());
}

} // namespace

void* operator new(std::size_t size)
{
    return allocate(size);
}
void* operator new[](std::size_t size)
{
    return allocate(size);
}
void* operator new(std::size_t size, std::align_val_t alignment)
{
    return allocateAligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment)
{
    return allocateAligned(size, alignment);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
    std::free(p);
}

class TestOutOfMemory : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void bindFailsCleanlyAtEveryAllocation();
};

void TestOutOfMemory::bindFailsCleanlyAtEveryAllocation()
{
    // Far more than Bind makes; the loop ends at the first Bind that needs no more.
    constexpr long kMostAllocations = 5000;
    const int before = openDescriptors();
    long allowed = 0;
    for (; allowed < kMostAllocations; ++allowed) {
        DatagramSocket socket;
        bool bound = false;
        QString escaped;
        t_allocationsLeft = allowed;
        try {
            socket.Bind(QStringLiteral("1002"));
            bound = true;
        } catch (const Failure&) {
        } catch (const std::exception& e) {
            escaped = QString::fromLocal8Bit(e.what());
        } catch (...) {
            escaped = QStringLiteral("an exception of another kind");
        }
        t_allocationsLeft = -1;
        QVERIFY2(escaped.isEmpty(), qPrintable(QStringLiteral("after %1 allocations Bind let through %2, not a failure")
                                                   .arg(allowed)
                                                   .arg(escaped)));
        if (bound)
            break;
        QCOMPARE(socket.State(), std::int16_t(0));
        QCOMPARE(openDescriptors(), before);
    }
    QVERIFY2(allowed > 0 && allowed < kMostAllocations, "Bind never failed, or never succeeded");
    // Bound at last, it receives.
    DatagramSocket socket;
    socket.Bind(QStringLiteral("1002"));
    int arrived = 0;
    QObject::connect(&socket, &DatagramSocket::DataArrival, &socket, [&](std::int32_t) {
        QString text;
        socket.GetData(text);
        ++arrived;
    });
    wrenlow::test::Peer peer;
    QVERIFY(peer.sendTo(QStringLiteral("127.0.0.1"), 1002, "after"));
    QTRY_COMPARE_WITH_TIMEOUT(arrived, 1, 20000);
}

WRENLOW_TEST_MAIN(TestOutOfMemory)
#include "tst_outofmemory.moc"
