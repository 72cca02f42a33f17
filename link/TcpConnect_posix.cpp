#include "TcpConnect.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>
#include <vector>

namespace {

TcpConnectOutcome failedWith(int descriptor, int error)
{
    ::close(descriptor);
    return {-1, error};
}

// Holds back the user's input while it lives and hands it on, in order, once it is gone:
// what QEventLoop::ExcludeUserInputEvents does, except that a window manager's close
// request still comes through. The X11 platform counts that request as input, and under
// the flag a close pressed during the wait would come only after it.
class InputHold : public QObject {
public:
    InputHold() { QCoreApplication::instance()->installEventFilter(this); }
    ~InputHold() override
    {
        QCoreApplication::instance()->removeEventFilter(this);
        // Posted, they reach their receivers after the open has returned to the event loop.
        for (auto &[receiver, event] : m_held) {
            if (receiver)
                QCoreApplication::postEvent(receiver, event.release());
        }
    }
    InputHold(const InputHold &) = delete;
    InputHold &operator=(const InputHold &) = delete;

protected:
    bool eventFilter(QObject *receiver, QEvent *event) override
    {
        // Input comes from the window system as a spontaneous event; held at its first
        // delivery (to the window), it never reaches a widget.
        if (!event->spontaneous())
            return false;
        // Accepted, the override keeps a shortcut from firing for the key; the key itself
        // is held below.
        if (event->type() == QEvent::ShortcutOverride) {
            event->accept();
            return true;
        }
        if (!isInput(event->type()))
            return false;
        m_held.emplace_back(receiver, std::unique_ptr<QEvent>(event->clone()));
        return true;
    }

private:
    static bool isInput(QEvent::Type type)
    {
        switch (type) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::InputMethod:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel:
        case QEvent::TabletPress:
        case QEvent::TabletMove:
        case QEvent::TabletRelease:
            return true;
        default:
            return false;
        }
    }

    std::vector<std::pair<QPointer<QObject>, std::unique_ptr<QEvent>>> m_held;
};

} // namespace

// Lets ConnectCancel reach the loop of the wait under way.
class ConnectWait {
public:
    ConnectWait(ConnectCancel *cancel, QEventLoop *loop) : m_cancel(cancel)
    {
        if (m_cancel)
            m_cancel->m_loop = loop;
    }
    ~ConnectWait()
    {
        if (m_cancel)
            m_cancel->m_loop = nullptr;
    }
    ConnectWait(const ConnectWait &) = delete;
    ConnectWait &operator=(const ConnectWait &) = delete;

private:
    ConnectCancel *m_cancel;
};

void ConnectCancel::cancel()
{
    m_cancelled = true;
    if (m_loop)
        m_loop->quit();
}

TcpConnectOutcome connectTcp(quint32 address, quint16 port, int timeoutMs, ConnectCancel *cancel)
{
    const auto cancelled = [cancel] { return cancel && cancel->isCancelled(); };
    if (cancelled())
        return {-1, ECANCELED};
    const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (descriptor < 0)
        return {-1, errno};

    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    peer.sin_addr.s_addr = htonl(address);
    if (::connect(descriptor, reinterpret_cast<const sockaddr *>(&peer), sizeof peer) == 0)
        return {descriptor, 0};
    if (errno != EINPROGRESS)
        return failedWith(descriptor, errno);

    // The socket turns writable when the connect is over, made or refused.
    QEventLoop loop;
    QSocketNotifier writable(qintptr(descriptor), QSocketNotifier::Write);
    QObject::connect(&writable, &QSocketNotifier::activated, &loop, &QEventLoop::quit);
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    deadline.start(timeoutMs);
    {
        const InputHold hold;
        const ConnectWait wait(cancel, &loop);
        loop.exec();
    }
    writable.setEnabled(false);
    if (cancelled())
        return failedWith(descriptor, ECANCELED);

    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(descriptor, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return failedWith(descriptor, errno);
    if (error != 0)
        return failedWith(descriptor, error);
    // Neither made nor refused: the deadline ran out, or the application is quitting.
    sockaddr_in connected{};
    socklen_t connectedLength = sizeof connected;
    if (::getpeername(descriptor, reinterpret_cast<sockaddr *>(&connected), &connectedLength) != 0)
        return failedWith(descriptor, ETIMEDOUT);
    return {descriptor, 0};
}
