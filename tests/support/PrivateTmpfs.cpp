// SPDX-License-Identifier: MIT
#include "PrivateTmpfs.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace wrenlow::test {

// Mounts a tmpfs of limited size on a fresh temporary directory and records the outcome in m_ok
// and m_error. The file methods work under m_path, so they need a successful mount first. The
// destructor detaches the mount before it removes the directory, which cannot go while it is a
// mount point.
PrivateTmpfs::PrivateTmpfs(std::uint64_t bytes)
{
    char path[] = "/tmp/wrenlow-tmpfs-XXXXXX";
    if (::mkdtemp(path) == nullptr) {
        m_error = QStringLiteral("mkdtemp: ") + QString::fromLocal8Bit(std::strerror(errno));
        return;
    }
    m_path = QString::fromLocal8Bit(path);
    const QByteArray options = "size=" + QByteArray::number(static_cast<qulonglong>(bytes));
    if (::mount("wrenlow-test", path, "tmpfs", 0, options.constData()) != 0) {
        m_error = QStringLiteral("mounting a tmpfs: ") + QString::fromLocal8Bit(std::strerror(errno));
        ::rmdir(path);
        return;
    }
    m_ok = true;
}

PrivateTmpfs::~PrivateTmpfs()
{
    const QByteArray path = QFile::encodeName(m_path);
    if (m_ok)
        ::umount2(path.constData(), MNT_DETACH);
    if (!m_path.isEmpty())
        ::rmdir(path.constData());
}

bool PrivateTmpfs::writeFile(const QString& name, std::uint64_t bytes) const
{
    const QByteArray path = QFile::encodeName(m_path + u'/' + name);
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    static const char zeros[65536] = {};
    // Writes in pieces of at most 65536 bytes: 100000 bytes take one of 65536 and one of 34464. A
    // short write only lowers the count, and the loop goes on.
    while (bytes > 0) {
        const std::size_t piece = bytes < sizeof zeros ? static_cast<std::size_t>(bytes) : sizeof zeros;
        const ssize_t done = ::write(fd, zeros, piece);
        if (done <= 0)
            break;
        bytes -= static_cast<std::uint64_t>(done);
    }
    ::close(fd);
    // Anything left over means a write failed, for example on a full tmpfs; the partial file
    // stays.
    return bytes == 0;
}

bool PrivateTmpfs::removeFile(const QString& name) const
{
    return ::unlink(QFile::encodeName(m_path + u'/' + name).constData()) == 0;
}

} // namespace wrenlow::test
