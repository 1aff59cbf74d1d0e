// SPDX-License-Identifier: MIT
#include "FileBytes.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wrenlow {

int openUnnamedFile(const QString& directory)
{
    const QByteArray dir = QFile::encodeName(directory.isEmpty() ? QDir::tempPath() : directory);
    int fd = ::open(dir.constData(), O_TMPFILE | O_EXCL | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR);
    // These two errors mean that the file system or the kernel has no unnamed files, so a named
    // one is tried. Others, such as a missing directory, are final.
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR))
        return fd;
    QByteArray path = dir + "/wrenlow-lines-XXXXXX";
    // mkostemp() writes the name it chose over the X's, so it needs a buffer of its own, which
    // unlink() then reads.
    fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd >= 0)
        ::unlink(path.constData());
    return fd;
}

namespace {

// Repeats `transfer`, given the bytes moved so far, until all `size` are.
template<typename Transfer>
int wholeRange(std::uint64_t size, Transfer transfer)
{
    for (std::uint64_t moved = 0; moved < size;) {
        const ssize_t done = transfer(moved);
        if (done < 0 && errno == EINTR)
            continue;
        // A transfer of 0 bytes would repeat forever, so it ends as EIO.
        if (done <= 0)
            return done < 0 ? errno : EIO;
        // If 60 of 100 bytes moved, the next call asks for 40 at offset + 60.
        moved += static_cast<std::uint64_t>(done);
    }
    return 0;
}

} // namespace

int readAll(int fd, char* bytes, std::uint64_t size, std::uint64_t offset)
{
    return wholeRange(size, [&](std::uint64_t moved) {
        // pread() and pwrite() take their own offset and leave the file position alone, so
        // DatagramKeeper can read while its thread writes.
        return ::pread(fd, bytes + moved, size - moved, static_cast<off_t>(offset + moved));
    });
}

int writeAll(int fd, const char* bytes, std::uint64_t size, std::uint64_t offset)
{
    return wholeRange(size, [&](std::uint64_t moved) {
        return ::pwrite(fd, bytes + moved, size - moved, static_cast<off_t>(offset + moved));
    });
}

void restoreFile(int& fd, bool wasOpen, std::uint64_t size)
{
    if (fd < 0)
        return;
    if (!wasOpen) {
        ::close(fd);
        // The descriptor is a reference, so the caller sees the file as closed.
        fd = -1;
    } else {
        (void)::ftruncate(fd, static_cast<off_t>(size));
    }
}

} // namespace wrenlow
