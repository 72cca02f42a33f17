#include "DiskSync.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

QString syncToDisk(int fd)
{
    if (::fdatasync(fd) == 0)
        return {};
    // EINVAL and EROFS: a special file that cannot be synchronised; nothing is lost.
    if (errno == EINVAL || errno == EROFS)
        return {};
    return QString::fromLocal8Bit(std::strerror(errno));
}

QString checkStillAt(int fd, const QString &path)
{
    struct stat open {};
    struct stat named {};
    if (::fstat(fd, &open) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    if (::stat(QFile::encodeName(path).constData(), &named) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    if (open.st_dev != named.st_dev || open.st_ino != named.st_ino)
        return QString::fromLocal8Bit(std::strerror(ENOENT));
    return {};
}
