#include "TcpConnect.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <utility>
#include <vector>

namespace {

// Holds back the user's input while it lives and hands it on, in order, once it is gone.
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

void ConnectCancel::cancel()
{
    m_cancelled = true;
    if (m_loop)
        m_loop->quit();
}

ConnectWait::End ConnectWait::run(int timeoutMs)
{
    const auto cancelled = [this] { return m_cancel && m_cancel->isCancelled(); };
    if (!cancelled() && !m_finished) {
        QEventLoop loop;
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
        deadline.start(timeoutMs);
        const InputHold hold;
        m_loop = &loop;
        if (m_cancel)
            m_cancel->m_loop = &loop;
        loop.exec();
        m_loop = nullptr;
        if (m_cancel)
            m_cancel->m_loop = nullptr;
    }
    if (cancelled())
        return End::Cancelled;
    // Neither made nor refused: the deadline ran out, or the application is quitting.
    return m_finished ? End::Finished : End::TimedOut;
}

void ConnectWait::finish()
{
    m_finished = true;
    if (m_loop)
        m_loop->quit();
}
