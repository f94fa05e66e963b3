// SPDX-License-Identifier: MIT
#include "platform/winapi/Windows.h"

#include <QObject>
#include <QWidget>
#include <unordered_map>

namespace {

// Maps numeric window handles to Qt widgets and their message handlers. RegisterWindow hands out
// the next number and ties the entry to the widget's destruction; the other functions look the
// handle up in the shared registry and treat an unknown one as no window. SendMessageA calls the
// handler directly, so its result is ready on return.
struct Entry {
  QWidget *Widget;
  WindowMessageHandler Handler;
  QMetaObject::Connection Destroyed;
};

// Handles are never reused, so a stale handle can never reach a newer window.
std::unordered_map<uintptr_t, Entry> &Registry() {
  static std::unordered_map<uintptr_t, Entry> registry;
  return registry;
}
// Starts above zero, so a null handle is never found.
uintptr_t NextHandle = 0x100;

} // namespace

HWND RegisterWindow(QWidget *widget, WindowMessageHandler handler) {
  const uintptr_t id = NextHandle++;
  HWND h = reinterpret_cast<HWND>(id);
  // Captures the number, not the widget, which is already being destroyed when the signal comes.
  auto conn = QObject::connect(widget, &QObject::destroyed, [id] { Registry().erase(id); });
  Registry()[id] = Entry{widget, std::move(handler), conn};
  return h;
}

void UnregisterWindow(HWND window) {
  auto it = Registry().find(reinterpret_cast<uintptr_t>(window));
  if (it == Registry().end()) return;
  QObject::disconnect(it->second.Destroyed);
  Registry().erase(it);
}

// Replaces the handler alone; the handle and its tie to the widget stay. An unknown handle is
// ignored.
void SetWindowMessageHandler(HWND window, WindowMessageHandler handler) {
  auto it = Registry().find(reinterpret_cast<uintptr_t>(window));
  if (it != Registry().end()) it->second.Handler = std::move(handler);
}

bool IsWindow(HWND window) { return Registry().count(reinterpret_cast<uintptr_t>(window)) != 0; }

QWidget *WindowWidget(HWND window) {
  auto it = Registry().find(reinterpret_cast<uintptr_t>(window));
  return it == Registry().end() ? nullptr : it->second.Widget;
}

LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto it = Registry().find(reinterpret_cast<uintptr_t>(window));
  if (it == Registry().end() || !it->second.Handler) return 0;
  // Copy: the handler may unregister its own window.
  WindowMessageHandler handler = it->second.Handler;
  return handler(message, wParam, lParam);
}
