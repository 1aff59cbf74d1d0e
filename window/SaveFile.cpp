// SPDX-License-Identifier: MIT
#include "SaveFile.h"

#include "Failure.h"
#include "SystemWords.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace wrenlow {

namespace {

// Written in pieces of this size: few calls, and a buffer that stays in the caches.
constexpr qsizetype kBufferBytes = qsizetype{1} << 20;
// Set to go to the disk in pieces of this size.
constexpr off_t kStartWritingBytes = off_t{8} << 20;

} // namespace

SaveFile::SaveFile(int fd) : m_fd(fd), m_buffer(kBufferBytes, Qt::Uninitialized) {}

char* SaveFile::room(qsizetype bytes)
{
    if (m_used + bytes > m_buffer.size()) {
        flush();
        if (bytes > m_buffer.size())
            m_buffer.resize(bytes);
    }
    char* at = m_buffer.data() + m_used;
    m_used += bytes;
    return at;
}

void SaveFile::append(QByteArrayView bytes)
{
    if (!bytes.isEmpty())
        std::memcpy(room(bytes.size()), bytes.data(), static_cast<std::size_t>(bytes.size()));
}

void SaveFile::flush()
{
    const char* at = m_buffer.constData();
    qsizetype left = m_used;
    m_used = 0;
    while (left > 0) {
        const ssize_t done = ::write(m_fd, at, static_cast<std::size_t>(left));
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            throw Failure(done < 0 ? errno : EIO, systemWords(done < 0 ? errno : EIO));
        at += done;
        left -= done;
        m_written += done;
    }
    // Only a start: the sync at the end still decides.
    if (m_written - m_started >= kStartWritingBytes) {
        (void)::sync_file_range(m_fd, m_started, m_written - m_started, SYNC_FILE_RANGE_WRITE);
        m_started = m_written;
    }
}

} // namespace wrenlow
