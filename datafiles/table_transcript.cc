/*
 * Records screen calls as events on one thread and plays them back on another screen. Each call
 * goes through Add, which appends under the board's mutex; a reader holding that mutex copies the
 * new events with TakeLocked and hands them to ReplayEvents, which takes no lock itself. Finish
 * has to follow the last event, because readers take its flag as the end.
 */
#include "datafiles/table_transcript.h"

#include "datafiles/screen_lines.h"

namespace datafiles {

TableTranscript::TableTranscript(TranscriptBoard* board,
                                 const console::Screen& real)
    : board_(board),
      columns_(real.ScreenColumns()),
      rows_(real.ScreenRows()),
      monitor_kind_(real.MonitorKind()) {}

void TableTranscript::Add(Kind kind, std::string_view text) {
  {
    std::lock_guard<std::mutex> lock(board_->mutex);
    events_.push_back(Event{kind, std::string(text)});
  }
  // Told after the mutex is released, so a woken reader does not run straight into a lock still
  // held here.
  board_->changed.notify_all();
}

int TableTranscript::Write(std::string_view text) {
  // The result is 0 whatever the text: nothing reaches a screen here, so a failing write can only
  // show in the replay.
  Add(Kind::kText, text);
  return 0;
}

int TableTranscript::WriteLineEnd() {
  Add(Kind::kLineEnd);
  return 0;
}

int TableTranscript::ClearScreen() {
  Add(Kind::kClearScreen);
  return 0;
}

void TableTranscript::ShowProgress(std::string_view note) {
  Add(Kind::kProgress, note);
}

void TableTranscript::ClearProgress() { Add(Kind::kClearProgress); }

void TableTranscript::ResetScreen() { Add(Kind::kResetScreen); }

bool TableTranscript::GetKey(std::uint8_t* scan_code, char* key) {
  *scan_code = 1;
  *key = 27;
  return false;
}

void TableTranscript::Notify(std::string_view line) { Add(Kind::kNotify, line); }

void TableTranscript::Finish() {
  {
    std::lock_guard<std::mutex> lock(board_->mutex);
    finished_ = true;
  }
  board_->changed.notify_all();
}

bool TableTranscript::TakeLocked(std::size_t from,
                                 std::vector<Event>* out) const {
  // Copies and leaves events_ whole, so a reader's next `from` is the old one plus the number
  // appended; a `from` at the end adds nothing.
  for (std::size_t i = from; i < events_.size(); ++i) out->push_back(events_[i]);
  // Read under the same lock as the copy, so true means that *out ends with the transcript's last
  // event.
  return finished_;
}

void ReplayEvents(const std::vector<TableTranscript::Event>& events,
                  bool more_to_come, console::Screen& screen,
                  bool* progress_shown) {
  using Kind = TableTranscript::Kind;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const TableTranscript::Event& event = events[i];
    switch (event.kind) {
      case Kind::kText:
        WriteText(screen, event.text);
        break;
      case Kind::kLineEnd:
        WriteLineEnd(screen);
        break;
      case Kind::kClearScreen:
        ClearScreen(screen);
        break;
      case Kind::kResetScreen:
        screen.ResetScreen();
        break;
      // When a piece ends with the notes 10% and 20%, only 20% is shown, and neither if the
      // transcript is finished.
      case Kind::kProgress:
        // Only the newest note of a step still at work is worth showing.
        if (i + 1 == events.size() && more_to_come) {
          screen.ShowProgress(event.text);
          *progress_shown = true;
        }
        break;
      case Kind::kClearProgress:
        // The note may have been skipped above, or shown by an earlier piece, so the caller has to
        // keep the flag from one call to the next.
        if (*progress_shown) {
          screen.ClearProgress();
          *progress_shown = false;
        }
        break;
      case Kind::kNotify:
        screen.Notify(event.text);
        break;
    }
  }
}

}  // namespace datafiles
