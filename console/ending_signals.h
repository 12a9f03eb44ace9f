// The end of the program on an ending signal (tables/ending_signal_set.h:
// the interrupt, SIGTERM, SIGHUP, SIGQUIT, the user, timer and limit
// signals) while it works on the data: the temporary file being written, if
// any, is removed (tables/file_replace.h), the terminal gets back what the
// shell expects (the cursor shown), and the program ends with 128 + the
// signal's number, never by the signal itself, so no core file is written
// (SIGQUIT, SIGXCPU and SIGXFSZ would write one by default). Files worked on
// in place hold these signals until their work is done, so no file is left
// half written under its own name. The wait for the key handles these
// signals itself.
//
// A SIGXFSZ the process brought on itself (a write beyond the file-size
// limit: the host sends it from the process to itself) does not end the
// program: the write fails with EFBIG instead, and the work goes on as for
// a full disk. A SIGXFSZ from another process ends it with 128 + 25.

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
