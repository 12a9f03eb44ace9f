// Helpers shared by the fuzz targets: a check that stops the fuzzer with a
// report, and the splitting of one input into the parts a target needs.

#ifndef ACCTSETUP_FUZZ_FUZZ_SUPPORT_H_
#define ACCTSETUP_FUZZ_FUZZ_SUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

namespace fuzzing {

using Bytes = std::vector<std::uint8_t>;

// A property that does not hold is a finding: it is reported and the
// process aborts, which libFuzzer records as a crash with the input.
#define FUZZ_CHECK(condition)                                         \
  do {                                                                \
    if (!(condition)) {                                               \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__,     \
                   __LINE__, #condition);                             \
      std::abort();                                                   \
    }                                                                 \
  } while (0)

// Reads the input front to back. Past its end every read gives zeros and
// empty spans, so each input is a valid input.
class InputReader {
 public:
  InputReader(const std::uint8_t* data, std::size_t size)
      : data_(data), size_(size) {}

  std::uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::uint16_t Fixed16() {
    const std::uint16_t low = Byte();
    return static_cast<std::uint16_t>(low | (Byte() << 8));
  }
  // The next n bytes, or as many as are left.
  std::span<const std::uint8_t> Take(std::size_t n) {
    const std::size_t k = n < size_ - pos_ ? n : size_ - pos_;
    std::span<const std::uint8_t> out(data_ + pos_, k);
    pos_ += k;
    return out;
  }
  std::span<const std::uint8_t> Rest() { return Take(size_ - pos_); }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

}  // namespace fuzzing

#endif  // ACCTSETUP_FUZZ_FUZZ_SUPPORT_H_
