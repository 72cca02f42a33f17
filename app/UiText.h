#pragma once

#include "LanguageFont.h"

#include <QString>

// The interface texts, one entry per row of the table in UiText.cpp.
enum UiTextId {
    STR_TITLE,
    STR_LANGUAGE_MENU,
    STR_FILE_MENU,
    STR_ABOUT_TITLE,
    STR_ABOUT_MENU,
    STR_EXIT_MENU,
    STR_LANGUAGE_ITEMS,
    STR_ERROR_TITLE,
    STR_OPEN_ERROR,
    STR_COM_TAB,
    STR_NET_TAB,
    STR_SPEED_LABEL,
    STR_PORT_LABEL,
    STR_RECEIVE_GROUP,
    STR_SEND_GROUP,
    STR_SEND_BUTTON,
    STR_OPEN_BUTTON,
    STR_CLOSE_BUTTON,
    STR_ABOUT_TEXT,
    // The second line of the open-error box, and the button of a lost link. A %n is
    // filled in by the window.
    STR_LOST_BUTTON,
    STR_REASON_NO_PORT_NAME,
    STR_REASON_NO_DEVICE,
    STR_REASON_PERMISSION,
    STR_REASON_PERMISSION_NO_GROUP,
    STR_REASON_PERMISSION_OWNER_ONLY,
    STR_REASON_BUSY,
    STR_REASON_BUSY_UNKNOWN,
    STR_REASON_NOT_SERIAL,
    STR_REASON_MODE,
    STR_MODE_BAUD,
    STR_MODE_BAUD_TOO_LARGE,
    STR_MODE_PARITY,
    STR_MODE_DATA_BITS,
    STR_MODE_STOP_BITS,
    STR_MODE_FLOW,
    STR_MODE_EXTRA,
    STR_REASON_REFUSED_SETTING,
    STR_SETTING_BAUD,
    STR_SETTING_PARITY,
    STR_SETTING_DATA_BITS,
    STR_SETTING_STOP_BITS,
    STR_SETTING_FLOW,
    STR_REASON_BAD_ADDRESS,
    STR_REASON_BAD_PORT,
    STR_REASON_REFUSED,
    STR_REASON_NO_ANSWER,
    STR_REASON_UNREACHABLE,
    STR_REASON_SYSTEM,
    // Capture to a file, and the status bar. A %n is filled in by the window.
    STR_CAPTURE_MENU,
    STR_STOP_CAPTURE_MENU,
    STR_CAPTURE_TITLE,
    STR_CAPTURE_RAW_FILTER,
    STR_CAPTURE_LOG_FILTER,
    STR_CAPTURE_LOOK_IN,
    STR_CAPTURE_FILE_NAME,
    STR_CAPTURE_FORMAT,
    STR_CAPTURE_BUTTON,
    STR_CANCEL_BUTTON,
    STR_CAPTURE_EXISTS,
    STR_APPEND_BUTTON,
    STR_REPLACE_BUTTON,
    STR_CAPTURE_OPEN_ERROR,
    STR_CAPTURE_WRITE_ERROR,
    STR_CAPTURE_REMOVED,
    STR_CAPTURE_TOO_SLOW,
    STR_CAPTURE_GAVE_UP,
    STR_CAPTURE_NO_READER,
    // A stopped capture while the file still takes what waited for it, and its end.
    STR_STATUS_CAPTURE_FINISHING,
    STR_STATUS_CAPTURE_FINISHED,
    STR_STATUS_CAPTURE_STOPPED,
    // The program ended before the file took what waited for it.
    STR_CAPTURE_EXIT_UNWRITTEN,
    // The system's reason, in its own words (errors it names with no number, or one
    // that has no entry below).
    STR_REASON_SYSTEM_WORDS,
    // The common reasons a file cannot be opened or written, by their errno.
    STR_ERRNO_ENOSPC,
    STR_ERRNO_EDQUOT,
    STR_ERRNO_EFBIG,
    STR_ERRNO_EACCES,
    STR_ERRNO_EPERM,
    STR_ERRNO_EROFS,
    STR_ERRNO_ENOENT,
    STR_ERRNO_ENOTDIR,
    STR_ERRNO_EISDIR,
    STR_ERRNO_ENAMETOOLONG,
    STR_ERRNO_EIO,
    STR_ERRNO_EPIPE,
    STR_ERRNO_ENXIO,
    STR_STATUS_COUNTS,
    STR_STATUS_CAPTURE,
    // The context menu of the receive views.
    STR_COPY_MENU,
    STR_SELECT_ALL_MENU,
    // The open failures whose remedies are Windows' own (Device Manager, COM ports).
    STR_WIN_REASON_NO_PORT_NAME,
    STR_WIN_REASON_NO_DEVICE,
    STR_WIN_REASON_ACCESS_DENIED,
    STR_WIN_REASON_BUSY,
    STR_WIN_REASON_NOT_SERIAL,
    // The mark of a held receive view: rows arrived below it, %1 their count.
    STR_NEW_ROWS_MARK,
    // Sending a file, and the device's reply time in the status bar. A %n is filled in by
    // the window.
    STR_SEND_FILE_MENU,
    STR_SEND_FILE_TITLE,
    STR_SEND_FILE_FILTER,
    STR_SEND_FILE_OPEN_ERROR,
    STR_SEND_FILE_NOT_A_FILE,
    STR_SEND_FILE_READ_ERROR,
    STR_SEND_FILE_LOST,
    // A file that got shorter while it was sent.
    STR_SEND_FILE_SHRUNK,
    STR_STATUS_SENDING,
    STR_STATUS_SENT_FILE,
    STR_STATUS_SEND_STOPPED,
    STR_STOP_SENDING_BUTTON,
    // A Send or Send (Hex) whose frame is longer than a block.
    STR_STATUS_FRAME_TOO_LONG,
    STR_STATUS_REPLY,
    STR_STATUS_REPLY_WAITING,
    STR_STATUS_NO_REPLY,
    // The bytes a selection in either receive view stands for.
    STR_STATUS_SELECTED,
    // The tooltip of a received byte under the pointer. A %n is filled in by the window.
    STR_TIP_DECIMAL,
    STR_TIP_PLACE,
    STR_TIP_LINE_END,
    STR_TIP_NO_CHARACTER,
    UiTextCount
};

// The text of entry id in the column of language.
QString UiText(UiTextId id, Language language);
// A count with the thousands separators of language.
QString countText(qint64 count, Language language);
