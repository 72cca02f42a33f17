#include "DiskSync.h"

#include <cerrno>
#include <cstring>

#include <io.h>

CaptureFailure openCaptureFile(QFile &file, QIODevice::OpenMode mode)
{
    if (file.open(mode))
        return {};
    return {CaptureFailure::Cause::System, 0, file.errorString(), 0};
}

qint64 writeSome(QFile &file, const char *data, qint64 size, CaptureFailure *failure)
{
    const qint64 n = file.write(data, size);
    if (n > 0)
        return n;
    *failure = {CaptureFailure::Cause::System, 0, file.errorString(), 0};
    return -1;
}

void waitUntilWritable(QFile &, int)
{
    // Writes here wait in the system until the file has taken them, so writeSome never
    // returns 0 and nothing calls this.
}

CaptureFailure syncToDisk(int fd)
{
    if (::_commit(fd) == 0)
        return {};
    // EBADF also stands for a handle that cannot be flushed, such as a console or NUL.
    if (errno == EBADF)
        return {};
    return {CaptureFailure::Cause::System, errno, QString::fromLocal8Bit(std::strerror(errno)), 0};
}

CaptureFailure checkStillAt(int, const QString &)
{
    // A file open for writing cannot be removed or renamed here.
    return {};
}
