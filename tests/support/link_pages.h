#pragma once

// Fills the window's link pages as a user does before pressing Open. Shared by the
// tests (which then click with QTest) and the benchmarks (which press the button).

#include "Main_Unit.h"

#include <QComboBox>
#include <QLineEdit>
#include <QTabWidget>

// The only address a test or benchmark ever lets the window open.
inline const QString kLoopbackAddress = QStringLiteral("127.0.0.1");

// The COM page showing path as the port.
inline bool fillSerialPage(TfrmModule &window, const QString &path)
{
    window.pcPort->setCurrentWidget(window.tsCom);
    window.cmbPort->setEditText(path);
    return window.pcPort->currentWidget() == window.tsCom && !path.isEmpty();
}

// The NET page showing 127.0.0.1 and port. False (and nothing to open) unless the page
// shows the loopback address, so the window's default address is never opened.
inline bool fillTcpPage(TfrmModule &window, quint16 port)
{
    window.pcPort->setCurrentWidget(window.tsNet);
    window.edIP->setText(kLoopbackAddress);
    window.edPort->setText(QString::number(port));
    return port != 0 && window.pcPort->currentWidget() == window.tsNet && window.edIP->text() == kLoopbackAddress;
}
