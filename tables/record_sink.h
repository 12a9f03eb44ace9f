// Where a pack hands the records of the table it leaves as they pass
// through its memory, so that work that needs every record (an index build)
// can be done without reading the table again.
//
// The pack calls Take with record 1, 2, ... of the packed table in turn
// (record-length bytes each, valid only during the call), and AllTaken once
// at its end when every record of the table it leaves was given in that
// order and the file holds them all whole. A pack that ends any other way
// (a failure, work done in place, a file that ends before its count, a
// table in use) does not call AllTaken, and what was given counts for
// nothing. The sink never changes what the pack does or gives.

#ifndef ACCTSETUP_TABLES_RECORD_SINK_H_
#define ACCTSETUP_TABLES_RECORD_SINK_H_

#include <cstddef>
#include <cstdint>

namespace tables {

// Bytes a pack reads or writes at once; it holds two such blocks (fewer
// bytes for a file smaller than one).
inline constexpr std::size_t kPackBlockBytes = std::size_t{1} << 20;

class RecordSink {
 public:
  virtual ~RecordSink() = default;
  virtual void Take(const std::uint8_t* record) = 0;
  virtual void AllTaken() = 0;
};

}  // namespace tables

#endif  // ACCTSETUP_TABLES_RECORD_SINK_H_
