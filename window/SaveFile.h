// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <sys/types.h>

namespace wrenlow {

// The file a save writes: made up in a large buffer and written out in large pieces, each set
// to go to the disk as the save goes on, so that the sync at its end has little left to wait
// for. Throws Failure, with the system's words, when a write fails.
class SaveFile {
public:
    explicit SaveFile(int fd);

    // Room for `bytes` at the end of the buffer, the buffer written out first when it lacks
    // them. Valid until the next call.
    char* room(qsizetype bytes);
    void append(QByteArrayView bytes);
    // Everything made so far, written.
    void flush();

private:
    int m_fd;
    QByteArray m_buffer;
    qsizetype m_used = 0;
    off_t m_written = 0;
    off_t m_started = 0;
};

} // namespace wrenlow
