// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <condition_variable>
#include <mutex>
#include <vector>

namespace wrenlow {

// The buffers that decoders decode big datagrams' texts into, each big enough for the biggest
// datagram's text. They go round between the decoders and the owner, who gives back its old
// buffer for each text it takes: so at most `most` texts are decoded ahead of the owner,
// however far the reader reads ahead, and a buffer faulted in once is reused rather than made
// again in a flood.
class TextBufferPool {
public:
    TextBufferPool(int most, qsizetype units);
    TextBufferPool(const TextBufferPool&) = delete;
    TextBufferPool& operator=(const TextBufferPool&) = delete;

    // Swaps a free buffer into `into`; when none is free and no more can be made, waits for one,
    // or returns false at once if `wait` is false. False also once stopped, and when no memory
    // is left for a buffer while none is in use.
    bool take(QString& into, bool wait);
    // `buffer` goes back to the pool, and is left empty. A buffer smaller than the rest, as a
    // caller's own text may be, is dropped, and the one it stood for may be made anew.
    void giveBack(QString& buffer);
    // Makes and faults in one more buffer; false once all are made.
    bool warmOne();
    // Wakes every waiting take(), and makes the rest fail.
    void stop();

private:
    bool makeOne(QString& into);

    const int m_most;
    const qsizetype m_units;
    std::mutex m_mutex;
    std::condition_variable m_freed;
    std::vector<QString> m_free;
    int m_made = 0; // buffers free, in use and being made
    bool m_stopped = false;
};

} // namespace wrenlow
