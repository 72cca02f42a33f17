#pragma once

// Helpers for tests that drive the real main window offscreen.

#include "Main_Unit.h"
#include "isolated_settings.h"
#include "link_pages.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>

// Answers the modal message boxes that appear while it lives, remembering each
// box's caption and text. Polls, so a box opened inside a nested event loop is found.
class BoxAnswerer {
public:
    struct Box {
        QString caption;
        QString text;
        bool hasIcon;
        Qt::TextInteractionFlags interaction;
    };

    BoxAnswerer()
    {
        constexpr int kPollMs = 5;
        m_timer.setInterval(kPollMs);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            m_boxes.append({box->windowTitle(), box->text(), box->icon() != QMessageBox::NoIcon,
                            box->textInteractionFlags()});
            box->accept();
        });
        m_timer.start();
    }

    const QList<Box> &boxes() const { return m_boxes; }

private:
    QTimer m_timer;
    QList<Box> m_boxes;
};

// Answers the modal dialogs that appear while it lives, one step per dialog, in order.
// Polls, so a dialog opened inside a nested event loop is found.
class DialogSteps {
public:
    using Step = std::function<void(QWidget *dialog)>;

    explicit DialogSteps(QList<Step> steps) : m_steps(std::move(steps))
    {
        constexpr int kPollMs = 5;
        m_timer.setInterval(kPollMs);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            QWidget *dialog = QApplication::activeModalWidget();
            if (!dialog || dialog == m_last || m_steps.isEmpty())
                return;
            m_last = dialog;
            m_steps.takeFirst()(dialog);
        });
        m_timer.start();
    }
    bool done() const { return m_steps.isEmpty(); }

private:
    QTimer m_timer;
    QList<Step> m_steps;
    QPointer<QWidget> m_last;
};

inline QStringList oneTestPort()
{
    return {QStringLiteral("COM1")};
}

// Presses Open with the device path on the COM page.
inline void openSerial(TfrmModule &window, const QString &path)
{
    fillSerialPage(window, path);
    QTest::mouseClick(window.btnOpen, Qt::LeftButton);
}

// Presses Open with 127.0.0.1 and port on the NET page.
inline void openTcp(TfrmModule &window, quint16 port)
{
    if (fillTcpPage(window, port))
        QTest::mouseClick(window.btnOpen, Qt::LeftButton);
}

// A window on a fresh settings folder, shown and ready for clicks.
struct ShownWindow {
    IsolatedSettings settings;
    TfrmModule window{oneTestPort};

    ShownWindow()
    {
        window.show();
        (void)QTest::qWaitForWindowExposed(&window);
    }
    void openSerial(const QString &path) { ::openSerial(window, path); }
    void openTcp(quint16 port) { ::openTcp(window, port); }
};
