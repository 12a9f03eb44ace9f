// Table files in the dBASE III layout, written byte by byte from the layout
// rules alone, so that tests can make any table (also damaged or unusual
// ones) without the table library:
//
//   header (32 bytes): version 0x03, date (year - 1900, month, day), record
//     count (4 bytes), header length 32 * fields + 33 (2), record length
//     1 + sum of field lengths (2), 20 zero bytes; integers little-endian;
//   one 32-byte descriptor per field: name zero-padded to 11 bytes, type
//     letter at 11, length at 16, decimal places at 17, zeros elsewhere;
//   the terminator 0x0D;
//   the records, flag byte (blank live, '*' deleted) first, fields after it
//     without separators;
//   five end bytes 0x1A.
//
//   DbfBuilder table({{"ACCTNO", 'C', 6}, {"DESC", 'C', 30}});
//   table.Add(' ', {"100000", "Cash"}).Add('*', {"200000"});
//   table.WriteTo("ACCOUNTS.DBF");

#ifndef ACCTSETUP_TESTING_DBF_BUILDER_H_
#define ACCTSETUP_TESTING_DBF_BUILDER_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "testing/files.h"

namespace testing_support {

struct DbfField {
  std::string name;
  char type = 'C';
  int length = 1;
  int decimals = 0;
};

// A field list from any list of entries with name, type, length and
// decimals members (such as the package's catalogue).
template <typename FieldList>
std::vector<DbfField> DbfFields(const FieldList& list) {
  std::vector<DbfField> fields;
  for (const auto& field : list) {
    fields.push_back(DbfField{std::string(field.name), field.type,
                              static_cast<int>(field.length),
                              static_cast<int>(field.decimals)});
  }
  return fields;
}

class DbfBuilder {
 public:
  explicit DbfBuilder(std::vector<DbfField> fields)
      : fields_(std::move(fields)) {}

  // The last-update date of the header; 1987-06-05 unless set.
  DbfBuilder& Date(int year, int month, int day) {
    year_ = year;
    month_ = month;
    day_ = day;
    return *this;
  }
  // The record count the header states; the number of records added
  // unless set.
  DbfBuilder& Count(std::uint32_t count) {
    count_ = count;
    return *this;
  }
  // A record of these values, see Record().
  DbfBuilder& Add(char flag, const std::vector<std::string>& values) {
    return AddWhole(Record(flag, values));
  }
  // A record given whole, flag byte first, taken as it is.
  DbfBuilder& AddWhole(std::string_view record) {
    records_ += record;
    ++added_;
    return *this;
  }

  std::size_t header_length() const { return 32 * fields_.size() + 33; }
  std::size_t record_length() const {
    std::size_t length = 1;
    for (const DbfField& field : fields_) {
      length += static_cast<std::size_t>(field.length);
    }
    return length;
  }

  // One record: the flag byte, then each value left-aligned in its field,
  // cut at the field's length and padded with blanks; missing values are
  // blank.
  std::string Record(char flag, const std::vector<std::string>& values) const {
    std::string record(1, flag);
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      std::string value = i < values.size() ? values[i] : std::string();
      value.resize(static_cast<std::size_t>(fields_[i].length), ' ');
      record += value;
    }
    return record;
  }

  // The header, the descriptors and the terminator, stating `count`
  // records.
  Bytes HeaderBytes(std::uint32_t count) const {
    Bytes bytes(header_length(), 0);
    bytes[0] = 0x03;
    bytes[1] = static_cast<std::uint8_t>(year_ - 1900);
    bytes[2] = static_cast<std::uint8_t>(month_);
    bytes[3] = static_cast<std::uint8_t>(day_);
    PutLittleEndian(bytes, 4, 4, count);
    PutLittleEndian(bytes, 8, 2, header_length());
    PutLittleEndian(bytes, 10, 2, record_length());
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      const std::size_t at = 32 + 32 * i;
      const std::string& name = fields_[i].name;
      for (std::size_t c = 0; c < name.size() && c < 11; ++c) {
        bytes[at + c] = static_cast<std::uint8_t>(name[c]);
      }
      bytes[at + 11] = static_cast<std::uint8_t>(fields_[i].type);
      bytes[at + 16] = static_cast<std::uint8_t>(fields_[i].length);
      bytes[at + 17] = static_cast<std::uint8_t>(fields_[i].decimals);
    }
    bytes[header_length() - 1] = 0x0D;
    return bytes;
  }

  // The whole file.
  Bytes FileBytes() const {
    Bytes bytes = HeaderBytes(count_.value_or(added_));
    bytes.insert(bytes.end(), records_.begin(), records_.end());
    bytes.insert(bytes.end(), kEndBytes, 0x1A);
    return bytes;
  }
  bool WriteTo(const std::string& path) const {
    return WriteFileBytes(path, FileBytes());
  }

  static constexpr std::size_t kEndBytes = 5;

 private:
  static void PutLittleEndian(Bytes& bytes, std::size_t at, std::size_t width,
                              std::size_t value) {
    for (std::size_t i = 0; i < width; ++i) {
      bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
  }

  std::vector<DbfField> fields_;
  int year_ = 1987;
  int month_ = 6;
  int day_ = 5;
  std::optional<std::uint32_t> count_;
  std::uint32_t added_ = 0;
  std::string records_;
};

}  // namespace testing_support

#endif  // ACCTSETUP_TESTING_DBF_BUILDER_H_
