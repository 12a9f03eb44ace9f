// The end of the program on an interrupt (Ctrl+C), SIGTERM or SIGHUP while
// it works on the data: the temporary file being written, if any, is
// removed (tables/file_replace.h), the terminal gets back what the shell
// expects (the cursor shown), and the program ends with 128 + the signal's
// number. Files worked on in place hold these signals until their work is
// done, so no file is left half written under its own name. The wait for
// the key handles these signals itself.

#ifndef ACCTSETUP_CONSOLE_ENDING_SIGNALS_H_
#define ACCTSETUP_CONSOLE_ENDING_SIGNALS_H_

#include <string_view>

namespace console {

// Installs the handlers. `restore` is written to out_fd on the way out
// (empty when the output is not a terminal); it is copied, at most 255
// bytes.
void EndCleanlyOnSignals(std::string_view restore, int out_fd);

}  // namespace console

#endif  // ACCTSETUP_CONSOLE_ENDING_SIGNALS_H_
