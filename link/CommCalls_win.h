#pragma once

// The Win32 communications calls the serial device makes, reached through one table so
// that a test can put fakes in their place and bring about what a real port under Wine
// cannot: a short write, an aborted operation, a refused setting, a driver that does not
// finish a cancelled operation.

#include "ParamText.h"

#include <windows.h>

struct CommCalls {
    HANDLE(WINAPI *createFile)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
    BOOL(WINAPI *closeHandle)(HANDLE);
    BOOL(WINAPI *getCommState)(HANDLE, LPDCB);
    BOOL(WINAPI *setCommState)(HANDLE, LPDCB);
    BOOL(WINAPI *getCommTimeouts)(HANDLE, LPCOMMTIMEOUTS);
    BOOL(WINAPI *setCommTimeouts)(HANDLE, LPCOMMTIMEOUTS);
    BOOL(WINAPI *setupComm)(HANDLE, DWORD, DWORD);
    BOOL(WINAPI *purgeComm)(HANDLE, DWORD);
    BOOL(WINAPI *clearCommError)(HANDLE, LPDWORD, LPCOMSTAT);
    BOOL(WINAPI *readFile)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
    BOOL(WINAPI *writeFile)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
    BOOL(WINAPI *getOverlappedResult)(HANDLE, LPOVERLAPPED, LPDWORD, BOOL);
    BOOL(WINAPI *cancelIoEx)(HANDLE, LPOVERLAPPED);
    DWORD(WINAPI *queryDosDevice)(LPCWSTR, LPWSTR, DWORD);
};

// The system's calls.
CommCalls systemCommCalls();
// The calls in use: the system's unless a test has put others in their place.
CommCalls &commCalls();

// Sets each line setting that mode names over what dcb holds, and the flow control it
// asks for (off without a flow letter). The modem lines DTR and RTS are raised, as an
// open does when the device control block does not say otherwise; with RTS/CTS flow
// control RTS follows the input queue.
void applyMode(DCB &dcb, const SerialMode &mode);

// The line settings and the flow control that dcb holds, as a mode string would name them.
// A mix of flow settings that no flow letter makes reads as no flow control.
SerialMode modeOf(const DCB &dcb);
