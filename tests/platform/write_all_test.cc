/*
 * Checks the result of WriteAll on a pipe, on descriptors that cannot be written and on an empty
 * text. In the pipe test a forked child reads and compares the bytes while the parent writes under
 * a repeating SIGALRM, and the child's exit code carries the verdict back.
 */
#include "platform/write_all.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>

#include <gtest/gtest.h>

namespace platform {
namespace {

volatile sig_atomic_t g_alarms = 0;

extern "C" void CountAlarm(int) { g_alarms = g_alarms + 1; }

// The byte at position i of the test text.
char PatternByte(std::size_t i) {
  // 23 does not divide the 4096-byte chunk (4096 % 23 is 2), so a lost or repeated chunk shifts
  // the letters and shows.
  return static_cast<char>('a' + static_cast<char>(i % 23));
}

// A text far larger than a pipe holds goes through whole while an interval
// timer keeps interrupting the writes (no SA_RESTART): a slow reader in a
// child process checks every byte and its place.
TEST(WriteAllTest, WritesEveryByteThroughInterruptedAndPartialWrites) {
  constexpr std::size_t kSize = std::size_t{4} << 20;
  std::string text(kSize, '\0');
  for (std::size_t i = 0; i < kSize; ++i) text[i] = PatternByte(i);

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[1]);
    // Lets the pipe fill first, so that the writer blocks and the alarms find it waiting.
    usleep(50000);
    std::size_t seen = 0;
    char chunk[4096];
    for (;;) {
      const ssize_t n = read(fds[0], chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) _exit(2);
      if (n == 0) break;
      for (ssize_t k = 0; k < n; ++k) {
        if (chunk[k] != PatternByte(seen + static_cast<std::size_t>(k))) {
          _exit(3);
        }
      }
      seen += static_cast<std::size_t>(n);
      usleep(200);
    }
    _exit(seen == kSize ? 0 : 4);
  }
  // With the child as sole reader, its early exit cannot leave the writer blocked forever.
  close(fds[0]);

  struct sigaction action = {};
  struct sigaction previous = {};
  action.sa_handler = CountAlarm;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  ASSERT_EQ(sigaction(SIGALRM, &action, &previous), 0);
  g_alarms = 0;
  struct itimerval every = {{0, 500}, {0, 500}};
  ASSERT_EQ(setitimer(ITIMER_REAL, &every, nullptr), 0);

  const int result = WriteAll(fds[1], text);

  // The timer stops before the old action returns, as SIGALRM's default action would end the test.
  struct itimerval stop = {};
  setitimer(ITIMER_REAL, &stop, nullptr);
  sigaction(SIGALRM, &previous, nullptr);
  // Gives the child its end of file; waiting first would deadlock.
  close(fds[1]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }

  EXPECT_EQ(result, 0);
  EXPECT_GT(g_alarms, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(WriteAllTest, GivesTheErrorNumberOfAFailedWrite) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  close(fds[1]);
  EXPECT_EQ(WriteAll(fds[1], "text"), EBADF);

  const int read_only = open("/dev/null", O_RDONLY);
  ASSERT_GE(read_only, 0);
  EXPECT_EQ(WriteAll(read_only, "text"), EBADF);
  close(read_only);
}

TEST(WriteAllTest, AnEmptyTextWritesNothingAndSucceeds) {
  // Descriptor -1 would give EBADF if any write were tried.
  EXPECT_EQ(WriteAll(-1, ""), 0);
}

}  // namespace
}  // namespace platform
