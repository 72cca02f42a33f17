#include "DiskSync.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

CaptureFailure systemFailure(int error)
{
    return {CaptureFailure::Cause::System, error, QString::fromLocal8Bit(std::strerror(error)), 0};
}

} // namespace

CaptureFailure openCaptureFile(QFile &file, QIODevice::OpenMode mode)
{
    // Without this a reader that closes its end of a pipe would end the whole program.
    ::signal(SIGPIPE, SIG_IGN);
    // O_NONBLOCK: the open of a pipe returns at once, and its writes never wait (the
    // writer thread polls instead, so a stop is never held by a full pipe). Regular files
    // ignore it.
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK;
    if (mode & QIODevice::Truncate)
        flags |= O_TRUNC;
    if (mode & QIODevice::Append)
        flags |= O_APPEND;
    const QByteArray name = QFile::encodeName(file.fileName());
    const int fd = ::open(name.constData(), flags, 0666);
    if (fd < 0) {
        const int error = errno;
        struct stat info {};
        if (error == ENXIO && ::stat(name.constData(), &info) == 0 && S_ISFIFO(info.st_mode))
            return {CaptureFailure::Cause::NoReader, 0, {}, 0};
        return systemFailure(error);
    }
    // The descriptor already has its place: QFile is not to seek (a pipe cannot).
    if (!file.open(fd, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        const CaptureFailure failure{CaptureFailure::Cause::System, 0, file.errorString(), 0};
        ::close(fd);
        return failure;
    }
    return {};
}

qint64 writeSome(QFile &file, const char *data, qint64 size, CaptureFailure *failure)
{
    for (;;) {
        const ssize_t n = ::write(file.handle(), data, size_t(size));
        if (n >= 0)
            return n;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        *failure = systemFailure(errno);
        return -1;
    }
}

void waitUntilWritable(QFile &file, int ms)
{
    pollfd out{file.handle(), POLLOUT, 0};
    ::poll(&out, 1, ms);
}

CaptureFailure syncToDisk(int fd)
{
    if (::fdatasync(fd) == 0)
        return {};
    // EINVAL and EROFS: a special file that cannot be synchronised; nothing is lost.
    if (errno == EINVAL || errno == EROFS)
        return {};
    return systemFailure(errno);
}

CaptureFailure checkStillAt(int fd, const QString &path)
{
    struct stat open {};
    struct stat named {};
    if (::fstat(fd, &open) != 0)
        return systemFailure(errno);
    if (::stat(QFile::encodeName(path).constData(), &named) != 0) {
        if (errno != ENOENT && errno != ENOTDIR)
            return systemFailure(errno);
        return {CaptureFailure::Cause::Removed, 0, {}, 0};
    }
    if (open.st_dev != named.st_dev || open.st_ino != named.st_ino)
        return {CaptureFailure::Cause::Removed, 0, {}, 0};
    return {};
}
