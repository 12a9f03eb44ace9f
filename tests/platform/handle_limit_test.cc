#include "platform/handle_limit.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace platform {
namespace {

// Each case runs in a child process: it sets the limits it starts from
// (a lowered hard limit cannot be raised again) and reports through its
// exit code which expectation failed, 0 for none.
int InChild(rlim_t soft, rlim_t hard, rlim_t soft_after_raise) {
  const pid_t pid = fork();
  if (pid == 0) {
    struct rlimit start = {soft, hard};
    if (setrlimit(RLIMIT_NOFILE, &start) != 0) _exit(10);
    RaiseHandleLimit();
    struct rlimit now;
    getrlimit(RLIMIT_NOFILE, &now);
    if (now.rlim_cur != soft_after_raise) _exit(11);
    if (now.rlim_max != hard) _exit(12);
    RaiseHandleLimit();  // a second call changes nothing
    getrlimit(RLIMIT_NOFILE, &now);
    if (now.rlim_cur != soft_after_raise) _exit(13);
    RestoreHandleLimit();
    getrlimit(RLIMIT_NOFILE, &now);
    if (now.rlim_cur != soft || now.rlim_max != hard) _exit(14);
    RestoreHandleLimit();  // once restored, stays so
    getrlimit(RLIMIT_NOFILE, &now);
    if (now.rlim_cur != soft) _exit(15);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

rlim_t HardLimit() {
  struct rlimit now;
  getrlimit(RLIMIT_NOFILE, &now);
  return now.rlim_max;
}

TEST(HandleLimitTest, LowSoftLimitIsRaisedTo255AndRestored) {
  if (HardLimit() < 255) GTEST_SKIP() << "hard limit below 255";
  EXPECT_EQ(InChild(20, HardLimit(), 255), 0);
}

TEST(HandleLimitTest, RaisedOnlyUpToTheHardLimit) {
  EXPECT_EQ(InChild(20, 100, 100), 0);
}

TEST(HandleLimitTest, HigherLimitIsLeftAlone) {
  if (HardLimit() < 1024) GTEST_SKIP() << "hard limit below 1024";
  EXPECT_EQ(InChild(1024, HardLimit(), 1024), 0);
  EXPECT_EQ(InChild(255, HardLimit(), 255), 0);
}

// At the end of the program the limit found at start is back.
TEST(HandleLimitTest, RestoredAtExit) {
  if (HardLimit() < 255) GTEST_SKIP() << "hard limit below 255";
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fds[0]);
    struct rlimit start = {30, HardLimit()};
    setrlimit(RLIMIT_NOFILE, &start);
    // Exit handlers run last-registered first, so this one runs after the
    // restoring handler that RaiseHandleLimit registers below.
    static int report_fd = pipe_fds[1];
    std::atexit([] {
      struct rlimit now;
      getrlimit(RLIMIT_NOFILE, &now);
      const unsigned long soft = now.rlim_cur;
      (void)!write(report_fd, &soft, sizeof soft);
    });
    RaiseHandleLimit();
    std::exit(0);
  }
  close(pipe_fds[1]);
  unsigned long soft_at_exit = 0;
  ASSERT_EQ(read(pipe_fds[0], &soft_at_exit, sizeof soft_at_exit),
            static_cast<ssize_t>(sizeof soft_at_exit));
  close(pipe_fds[0]);
  waitpid(pid, nullptr, 0);
  EXPECT_EQ(soft_at_exit, 30u);
}

}  // namespace
}  // namespace platform
