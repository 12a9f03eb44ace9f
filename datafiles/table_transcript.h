// What one table's maintenance shows, recorded on the thread that does the
// work, for the program's thread to write on the real screen in the
// tables' order.
//
// A TableTranscript is the Screen the table's steps write to: every write,
// line end, clearing, progress note and Notify line becomes an event, kept
// in the order made. The size and kind of the screen are those of the real
// screen, taken when the transcript is made; there is no keyboard (GetKey
// gives Esc at once). Events are added under the board's mutex and the
// board's condition told, so that one thread can follow several
// transcripts as they grow; Finish marks the last event.
//
// Replay writes events on a screen: all of them but a progress note that
// something recorded after it covers again (it was on the screen for a
// moment only, while the table was not the one shown), and a clearing of
// progress when the replaying screen shows none.

#ifndef ACCTSETUP_DATAFILES_TABLE_TRANSCRIPT_H_
#define ACCTSETUP_DATAFILES_TABLE_TRANSCRIPT_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "console/screen.h"

namespace datafiles {

// The mutex and condition that several transcripts share.
struct TranscriptBoard {
  std::mutex mutex;
  std::condition_variable changed;
};

class TableTranscript final : public console::Screen {
 public:
  enum class Kind { kText, kLineEnd, kClearScreen, kResetScreen, kProgress,
                    kClearProgress, kNotify };
  struct Event {
    Kind kind;
    std::string text;
  };

  // Takes the real screen's size and kind. REQUIRES: board outlives this.
  TableTranscript(TranscriptBoard* board, const console::Screen& real);

  int Write(std::string_view text) override;
  int WriteLineEnd() override;
  int ClearScreen() override;
  void ShowProgress(std::string_view note) override;
  void ClearProgress() override;
  void ResetScreen() override;
  void ScreenSetup() override {}
  std::uint16_t ScreenColumns() const override { return columns_; }
  std::uint16_t ScreenRows() const override { return rows_; }
  char MonitorKind() const override { return monitor_kind_; }
  bool GetKey(std::uint8_t* scan_code, char* key) override;
  void Notify(std::string_view line) override;

  // No event follows.
  void Finish();

  // The events from `from` on, appended to *out, and whether the
  // transcript is finished. REQUIRES: the board's mutex is held.
  bool TakeLocked(std::size_t from, std::vector<Event>* out) const;
  bool FinishedLocked() const { return finished_; }

 private:
  void Add(Kind kind, std::string_view text = {});

  TranscriptBoard* board_;
  std::uint16_t columns_;
  std::uint16_t rows_;
  char monitor_kind_;
  std::vector<Event> events_;
  bool finished_ = false;
};

// Writes a piece of a transcript on screen, as said above. *progress_shown
// tells whether a progress note of the replay is on the screen, before and
// after; `more_to_come` false when the piece is the last of its transcript.
// A write to the screen that fails ends the program (screen_lines.h).
void ReplayEvents(const std::vector<TableTranscript::Event>& events,
                  bool more_to_come, console::Screen& screen,
                  bool* progress_shown);

}  // namespace datafiles

#endif  // ACCTSETUP_DATAFILES_TABLE_TRANSCRIPT_H_
