#include "DiskSync.h"

#include <cerrno>
#include <cstring>

#include <io.h>

QString syncToDisk(int fd)
{
    if (::_commit(fd) == 0)
        return {};
    // EBADF also stands for a handle that cannot be flushed, such as a console or NUL.
    if (errno == EBADF)
        return {};
    return QString::fromLocal8Bit(std::strerror(errno));
}

QString checkStillAt(int, const QString &)
{
    // A file open for writing cannot be removed or renamed here.
    return {};
}
