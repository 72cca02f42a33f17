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
    UiTextCount
};

constexpr int kLanguageCount = 3;

// The text of entry id in the column of language.
QString UiText(UiTextId id, Language language);
