// SPDX-License-Identifier: MIT
#include "UnnamedFile.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wrenlow {

// Opens a read-write file that only its descriptor keeps alive, trying O_TMPFILE first and falling
// back to a named file, unlinked at once, only when the error says that unnamed files are not
// supported.
int openUnnamedFile(const QString& directory)
{
    const QByteArray dir = QFile::encodeName(directory.isEmpty() ? QDir::tempPath() : directory);
    int fd = ::open(dir.constData(), O_TMPFILE | O_EXCL | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR))
        return fd;
    QByteArray path = dir + "/wrenlow-lines-XXXXXX";
    fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd >= 0)
        ::unlink(path.constData());
    return fd;
}

} // namespace wrenlow
