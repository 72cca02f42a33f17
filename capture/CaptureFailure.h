#pragma once

#include <QMetaType>
#include <QString>

// Why a capture could not start, or why it ended before the user stopped it. The window
// words it for the user; the writer only says what happened.
struct CaptureFailure {
    enum class Cause {
        None,
        System,   // the system refused an open, a write or a sync: error and systemText
        NoReader, // a pipe that no program reads from
        Removed,  // the file was removed, or another file took its name
        TooSlow,  // the file took the bytes slower than they came, until the buffer was full
        GaveUp,   // after the stop, the file took nothing more within the wait
        Unfinished, // the program ended before the file took what waited for it
    };

    Cause cause = Cause::None;
    int error = 0;        // the errno of a System cause; 0 where the system gave no number
    QString systemText;   // the system's own words for a System cause
    qint64 unwritten = 0; // bytes taken that never reached the file

    bool failed() const { return cause != Cause::None; }
};

Q_DECLARE_METATYPE(CaptureFailure)
