#include "PortCheck.h"

#include <QByteArray>
#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

namespace {

const char *const kProcDir = "/proc";

bool isNumber(const char *name)
{
    if (*name == '\0')
        return false;
    for (; *name; ++name) {
        if (*name < '0' || *name > '9')
            return false;
    }
    return true;
}

struct DirCloser {
    void operator()(DIR *dir) const { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// The path a descriptor link in /proc points at; empty when it cannot be read.
QByteArray linkTarget(const QByteArray &link)
{
    char target[PATH_MAX];
    const ssize_t length = ::readlink(link.constData(), target, sizeof target);
    if (length <= 0 || size_t(length) >= sizeof target)
        return {};
    return QByteArray(target, length);
}

// The number of a pseudo-terminal's device side, /dev/pts/N; -1 for any other device.
int ptyIndex(const QByteArray &device)
{
    static const QByteArray kPtsPrefix = "/dev/pts/";
    if (!device.startsWith(kPtsPrefix) || !isNumber(device.constData() + kPtsPrefix.size()))
        return -1;
    return device.mid(kPtsPrefix.size()).toInt();
}

// Whether the descriptor is the controller side (ptmx) of pseudo-terminal index; the
// kernel names the index in the descriptor's fdinfo.
bool isPtyController(const QByteArray &pidDir, const char *fd, const QByteArray &target, int index)
{
    if (index < 0 || (target != "/dev/ptmx" && target != "/dev/pts/ptmx"))
        return false;
    QFile info(QString::fromLocal8Bit(pidDir + "/fdinfo/" + fd));
    if (!info.open(QIODevice::ReadOnly))
        return false;
    static const QByteArray kIndexKey = "tty-index:";
    for (const QByteArray &line : info.readAll().split('\n')) {
        if (line.startsWith(kIndexKey))
            return line.mid(kIndexKey.size()).trimmed().toInt() == index;
    }
    return false;
}

// Whether the process has device open as a reader would. A process that also holds the
// controller side of the same pseudo-terminal is its far end (socat, for one, keeps both
// sides open), the device itself as it were, and is no second reader.
bool processHolds(const QByteArray &pidDir, const QByteArray &device, bool farEndCounts)
{
    const QByteArray fdDir = pidDir + "/fd";
    const DirHandle dir(::opendir(fdDir.constData()));
    if (!dir)
        return false;
    const int index = farEndCounts ? -1 : ptyIndex(device);
    bool holds = false;
    bool farEnd = false;
    while (const dirent *entry = ::readdir(dir.get())) {
        if (!isNumber(entry->d_name))
            continue;
        const QByteArray target = linkTarget(fdDir + '/' + entry->d_name);
        holds = holds || target == device;
        farEnd = farEnd || isPtyController(pidDir, entry->d_name, target, index);
    }
    return holds && !farEnd;
}

QString programName(const QByteArray &pidDir)
{
    QFile comm(QString::fromLocal8Bit(pidDir + "/comm"));
    if (!comm.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(comm.readAll()).trimmed();
}

// The size of a buffer for one group or user entry: the system's own limit, when it gives
// one.
size_t entryBufferSize(int limitName)
{
    constexpr long kFallbackSize = 16384;
    const long size = ::sysconf(limitName);
    return size_t(size > 0 ? size : kFallbackSize);
}

QString groupName(gid_t gid)
{
    QByteArray buffer(qsizetype(entryBufferSize(_SC_GETGR_R_SIZE_MAX)), Qt::Uninitialized);
    group entry{};
    group *found = nullptr;
    if (::getgrgid_r(gid, &entry, buffer.data(), size_t(buffer.size()), &found) == 0 && found)
        return QString::fromLocal8Bit(found->gr_name);
    return QString::number(gid);
}

QString userName(uid_t uid)
{
    QByteArray buffer(qsizetype(entryBufferSize(_SC_GETPW_R_SIZE_MAX)), Qt::Uninitialized);
    passwd entry{};
    passwd *found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), size_t(buffer.size()), &found) == 0 && found)
        return QString::fromLocal8Bit(found->pw_name);
    return QString::number(uid);
}

// Who could be let in to a device the user may not open. Joining the device's group helps
// only when that group may read and write it, and root's group is never one to join: it
// gives far more than the device. Otherwise only the owner may open it.
void nameWhoMayOpen(OpenResult &result)
{
    struct stat info {};
    if (::stat(QFile::encodeName(result.path).constData(), &info) != 0)
        return;
    constexpr mode_t kGroupReadWrite = S_IRGRP | S_IWGRP;
    constexpr gid_t kRootGroup = 0;
    if ((info.st_mode & kGroupReadWrite) == kGroupReadWrite && info.st_gid != kRootGroup)
        result.group = groupName(info.st_gid);
    else
        result.owner = userName(info.st_uid);
}

// The pseudo-terminal multiplexer, /dev/ptmx or a devpts instance's ptmx node, under any
// name: opening it makes a new pseudo-terminal rather than reaching a device.
bool isPtyMultiplexer(const struct stat &info)
{
    constexpr unsigned kTtyAuxMajor = 5;
    constexpr unsigned kPtmxMinor = 2;
    return S_ISCHR(info.st_mode) && ::major(info.st_rdev) == kTtyAuxMajor && ::minor(info.st_rdev) == kPtmxMinor;
}

// An outcome that names the device as typed and as tried.
OpenResult aboutDevice(const QString &portName, const QString &path)
{
    OpenResult result;
    result.portName = portName;
    result.path = path;
    return result;
}

// Opens path for a look of this file's own: never as the controlling terminal, never
// waiting for a carrier.
int openToLook(const QString &path, int access)
{
    return ::open(QFile::encodeName(path).constData(), access | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

OpenResult failed(OpenResult result, OpenFailure failure, int error = 0)
{
    result.failure = failure;
    if (failure == OpenFailure::PermissionDenied)
        nameWhoMayOpen(result);
    if (failure == OpenFailure::System)
        result.systemError = QString::fromLocal8Bit(std::strerror(error));
    return result;
}

OpenResult busy(OpenResult result, const std::optional<DeviceHolder> &holder)
{
    result.failure = OpenFailure::Busy;
    if (holder) {
        result.holder = holder->program;
        result.holderPid = holder->pid;
    }
    return result;
}

} // namespace

std::optional<DeviceHolder> findDeviceHolder(const QString &path, bool includeThisProcess)
{
    // A descriptor's link names the device by its real path, whatever link it was opened by.
    char real[PATH_MAX];
    if (!::realpath(QFile::encodeName(path).constData(), real))
        return std::nullopt;
    const QByteArray device(real);
    const QByteArray self = QByteArray::number(qint64(::getpid()));

    const DirHandle proc(::opendir(kProcDir));
    if (!proc)
        return std::nullopt;
    while (const dirent *entry = ::readdir(proc.get())) {
        const bool isSelf = self == entry->d_name;
        if (!isNumber(entry->d_name) || (isSelf && !includeThisProcess))
            continue;
        const QByteArray pidDir = QByteArray(kProcDir) + '/' + entry->d_name;
        // Another link of this very program holds the device whatever else it holds.
        if (processHolds(pidDir, device, isSelf))
            return DeviceHolder{programName(pidDir), QByteArray(entry->d_name).toLongLong()};
    }
    return std::nullopt;
}

OpenResult checkSerialDevice(const QString &portName, const QString &path)
{
    OpenResult result = aboutDevice(portName, path);
    if (path.isEmpty())
        return failed(result, OpenFailure::NoPortName);

    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return failed(result, serialFailureForErrno(errno), errno);
    if (!S_ISCHR(info.st_mode) || isPtyMultiplexer(info))
        return failed(result, OpenFailure::NotSerialDevice);
    return result;
}

OpenResult checkNoOtherHolder(const QString &portName, const QString &path)
{
    OpenResult result = aboutDevice(portName, path);
    // Only a terminal is looked for: every process has some devices open, /dev/null first
    // of all. A device that does not open here is left to the open, which tells why.
    const int fd = openToLook(path, O_RDONLY);
    if (fd < 0)
        return result;
    const bool terminal = ::isatty(fd) != 0;
    ::close(fd);
    // Two readers of one device split its bytes between them, and a program that took no
    // lock and asked for no exclusive use is seen only here.
    if (terminal) {
        if (const std::optional<DeviceHolder> holder = findDeviceHolder(path, false))
            return busy(result, holder);
    }
    return result;
}

OpenResult diagnoseSerialFailure(const QString &portName, const QString &path)
{
    OpenResult result = aboutDevice(portName, path);
    const int fd = openToLook(path, O_RDWR);
    if (fd < 0) {
        const int error = errno;
        if (error == EBUSY)
            return busy(result, findDeviceHolder(path, true));
        return failed(result, serialFailureForErrno(error), error);
    }
    const bool terminal = ::isatty(fd) != 0;
    ::close(fd);
    if (!terminal)
        return failed(result, OpenFailure::NotSerialDevice);
    // The device opens for this look but not for the link: its lock is held, by another
    // program or by another link of this one.
    return busy(result, findDeviceHolder(path, true));
}

OpenFailure serialFailureForErrno(int error)
{
    switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENXIO:
    case ENODEV:
    case EIO: // a port whose hardware is not there, such as most of /dev/ttyS*
        return OpenFailure::NoSuchDevice;
    case EACCES:
    case EPERM:
        return OpenFailure::PermissionDenied;
    case EBUSY:
        return OpenFailure::Busy;
    case ENOTTY:
        return OpenFailure::NotSerialDevice;
    default:
        return OpenFailure::System;
    }
}

OpenFailure tcpFailureForErrno(int error)
{
    switch (error) {
    case ECONNREFUSED:
        return OpenFailure::Refused;
    case ETIMEDOUT:
        return OpenFailure::NoAnswer;
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ENETDOWN:
    case EHOSTDOWN:
        return OpenFailure::Unreachable;
    case ECANCELED:
        return OpenFailure::Cancelled;
    default:
        return OpenFailure::System;
    }
}
