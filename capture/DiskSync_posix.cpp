#include "DiskSync.h"

#include <cerrno>
#include <cstring>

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
