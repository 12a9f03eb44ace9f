// The Windows side of console/key_reader.h. A console keyboard is read as
// key events (ReadConsoleInputW): the first key pressed is the keystroke,
// with the PC scan code the console gives and its character where it has
// one in the OEM code page, as int 16h gave it. Ctrl+C and Ctrl+Break stay
// control events (platform/ending_signals.h), which wake the wait.
// Anything else (a pipe, a file) gives one byte as the keystroke.

#include <io.h>
#include <windows.h>

#include <string>

#include "console/key_reader.h"
#include "platform/ending_signals.h"
#include "platform/terminal_mode.h"

namespace console {
namespace {

std::optional<PcKey> ReadKeyFromStream(HANDLE in) {
  unsigned char byte = 0;
  DWORD got = 0;
  if (!ReadFile(in, &byte, 1, &got, nullptr) || got != 1) return std::nullopt;
  const char c = static_cast<char>(byte);
  return DecodeKeystroke(std::string_view(&c, 1), {});
}

// The character of a key event in the OEM code page; 0 for none.
char CharacterOf(const KEY_EVENT_RECORD& key) {
  const wchar_t wide = key.uChar.UnicodeChar;
  if (wide == 0) return 0;
  if (wide < 0x80) return static_cast<char>(wide);
  char narrow = 0;
  BOOL lost = FALSE;
  if (WideCharToMultiByte(CP_OEMCP, 0, &wide, 1, &narrow, 1, nullptr,
                          &lost) != 1 ||
      lost) {
    return 0;
  }
  return narrow;
}

// Keys that only change others, pressed alone, are no keystroke.
bool IsModifier(WORD virtual_key) {
  switch (virtual_key) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_LWIN:
    case VK_RWIN:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::optional<PcKey> ReadKey(int fd,
                             std::span<const KeySequence> /*terminal_keys*/) {
  const HANDLE in = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (in == INVALID_HANDLE_VALUE) return std::nullopt;
  if (!platform::SaveTerminalMode(fd)) return ReadKeyFromStream(in);

  platform::EndingSignalWait signals;
  platform::EnterRawMode(fd);
  std::optional<PcKey> key;
  const HANDLE waits[] = {in, static_cast<HANDLE>(signals.wake_event())};
  while (!key && !platform::EndingSignalWait::Caught()) {
    const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    if (woke != WAIT_OBJECT_0) break;
    INPUT_RECORD record;
    DWORD got = 0;
    if (!ReadConsoleInputW(in, &record, 1, &got)) break;
    if (got != 1 || record.EventType != KEY_EVENT) continue;
    const KEY_EVENT_RECORD& k = record.Event.KeyEvent;
    if (!k.bKeyDown || IsModifier(k.wVirtualKeyCode)) continue;
    PcKey pc;
    pc.scan_code = static_cast<std::uint8_t>(k.wVirtualScanCode);
    pc.character = CharacterOf(k);
    if (k.wVirtualKeyCode == VK_ESCAPE) {
      pc.scan_code = 0x01;
      pc.character = 27;
    }
    key = pc;
  }

  platform::RestoreTerminalMode();
  if (const int signal_number = signals.Signal(); signal_number != 0) {
    signals.EndProgram(signal_number);
  }
  return key;
}

}  // namespace console
