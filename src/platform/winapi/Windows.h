// SPDX-License-Identifier: MIT
#pragma once
// Window handles: a registry of live windows that answer messages.
#include <cstdint>
#include <functional>

class QWidget;

struct HWND__;
using HWND = HWND__ *;
using UINT = unsigned int;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using DWORD = uint32_t;

constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_VISIBLE = 0x10000000;

using WindowMessageHandler = std::function<LRESULT(UINT message, WPARAM wParam, LPARAM lParam)>;

// Registers a widget as a window; the handle stays live until the widget is destroyed
// or UnregisterWindow is called. The handler may be empty (the window answers 0).
HWND RegisterWindow(QWidget *widget, WindowMessageHandler handler = {});
void UnregisterWindow(HWND window);
void SetWindowMessageHandler(HWND window, WindowMessageHandler handler);

bool IsWindow(HWND window);
// The widget behind a live handle, else null.
QWidget *WindowWidget(HWND window);
// Calls the window's handler at once; 0 for a handle that is not live.
LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
