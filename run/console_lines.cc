#include "run/console_lines.h"

#include <cstdlib>
#include <string>

namespace run {
namespace {

// Ends the program when a screen write failed. The host's error numbers fit
// in an exit status; one that would read as success there ends with 255.
void CheckWrite(int error) {
  if (error == 0) return;
  std::exit((error & 0xFF) != 0 ? error : 255);
}

}  // namespace

void WriteText(console::Host& host, std::string_view text) {
  CheckWrite(host.Write(text));
}

void WriteLineEnd(console::Host& host) { CheckWrite(host.WriteLineEnd()); }

void WriteLine(console::Host& host, std::string_view text) {
  WriteText(host, text);
  WriteLineEnd(host);
}

void ClearScreen(console::Host& host) { CheckWrite(host.ClearScreen()); }

void WriteResult(console::Host& host, tables::ResultCode result) {
  WriteLine(host, std::to_string(result));
}

void WriteOkOrError(console::Host& host, tables::ResultCode result) {
  WriteLine(host, result == tables::kOk ? "OK" : "ERROR");
}

void WriteBanner(console::Host& host, std::string_view title_line) {
  WriteLine(host, kStarLine);
  WriteLine(host, title_line);
  WriteLine(host, kStarLine);
}

}  // namespace run
