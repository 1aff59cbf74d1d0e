// SPDX-License-Identifier: MIT
#include "TextBufferPool.h"

#include "PageFaults.h"

#include <new>

namespace wrenlow {

TextBufferPool::TextBufferPool(int most, qsizetype units) : m_most(most), m_units(units) {}

bool TextBufferPool::makeOne(QString& into)
{
    try {
        into.resize(m_units);
        faultIn(reinterpret_cast<char*>(into.data()), static_cast<std::size_t>(m_units) * sizeof(char16_t));
        into.truncate(0);
        return true;
    } catch (const std::bad_alloc&) {
        {
            std::lock_guard lock(m_mutex);
            --m_made;
        }
        // A taker waiting for this one looks again, rather than for a buffer that never comes.
        m_freed.notify_all();
        return false;
    }
}

bool TextBufferPool::take(QString& into, bool wait)
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_stopped)
            return false;
        if (!m_free.empty()) {
            into.swap(m_free.back());
            m_free.pop_back();
            return true;
        }
        if (m_made < m_most) {
            ++m_made;
            lock.unlock();
            if (makeOne(into))
                return true;
            lock.lock();
            if (!m_free.empty())
                continue;
            // With no buffer in use, none comes back to wait for.
            if (m_made == 0)
                return false;
        }
        // Without memory for another, a waiting taker tries again once a buffer comes back,
        // rather than at once.
        if (!wait)
            return false;
        m_freed.wait(lock);
    }
}

void TextBufferPool::giveBack(QString& buffer)
{
    QString kept;
    kept.swap(buffer);
    {
        std::lock_guard lock(m_mutex);
        if (kept.capacity() < m_units || !kept.isDetached()) {
            --m_made;
        } else {
            kept.truncate(0);
            m_free.push_back(std::move(kept));
        }
    }
    m_freed.notify_one();
}

bool TextBufferPool::warmOne()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopped || m_made >= m_most)
            return false;
        ++m_made;
    }
    QString buffer;
    if (!makeOne(buffer))
        return false;
    std::lock_guard lock(m_mutex);
    m_free.push_back(std::move(buffer));
    return true;
}

void TextBufferPool::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopped = true;
    }
    m_freed.notify_all();
}

} // namespace wrenlow
