#include "datafiles/late_close_env.h"

#include <new>
#include <system_error>
#include <utility>

#include "platform/ending_signals.h"

namespace datafiles {

LateCloseEnv::~LateCloseEnv() {
  for (std::thread& thread : closing_) thread.join();
}

void LateCloseEnv::CloseReplaced(std::unique_ptr<tables::File> file) {
  if (file == nullptr) return;
  std::uint64_t size = 0;
  if (file->Size(&size) == tables::kOk && size >= kLateCloseBytes) {
    // The thread takes no signal. When none can be had, the file is
    // closed at once (by its end, if the thread took it).
    std::lock_guard<std::mutex> lock(mutex_);
    try {
      std::shared_ptr<tables::File> held(std::move(file));
      closing_.reserve(closing_.size() + 1);
      closing_.push_back(platform::StartQuietThread(
          [held] { static_cast<void>(held->Close()); }));
      return;
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
    if (file == nullptr) return;
  }
  static_cast<void>(file->Close());
}

}  // namespace datafiles
