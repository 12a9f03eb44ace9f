// Writes the seed corpora of the fuzz targets into DIR/<target>/: the
// package's own tables, empty and with a few live, deleted and damaged
// records, their indexes, key expressions of every form, and keystrokes of
// the usual terminals. Run it again when the files' layout changes:
//   fuzz_seeds fuzz/corpus

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "datafiles/catalogue.h"
#include "tables/index.h"
#include "tables/memory_env.h"
#include "tables/table.h"
#include "tables/table_format.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Set once by main before a seed function runs; Write puts each target's directory under it.
fs::path g_root;
int g_failures = 0;

// A failed step is reported and counted but does not stop the run; main turns a count above zero
// into exit status 1.
void Expect(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "seed maker: %s failed\n", what);
    ++g_failures;
  }
}

// Missing directories are made on the way, and a seed of the same name is replaced, so running the
// program again refreshes the corpus in place.
void Write(const std::string& target, const std::string& name,
           const Bytes& bytes) {
  const fs::path dir = g_root / target;
  fs::create_directories(dir);
  // Binary mode keeps 0x0A and 0x1A bytes as they are on every platform. The stream is a
  // temporary, so the file is flushed and closed at the end of this statement.
  std::ofstream(dir / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// A plain literal is taken up to its first zero byte; a text that holds one must come as a
// std::string built with its length.
Bytes Text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// The table of `layout` with `records` records; every third one deleted, one
// with a first byte that is neither blank nor '*'.
Bytes MakeTable(tables::MemoryEnv& env, const datafiles::TableSpec& layout,
                int records) {
  tables::FieldDefList list;
  // Raised before each use, so fields are numbered from 1 and the final value is the field count
  // that CreateTable takes.
  int slot = 0;
  for (const datafiles::FieldSpec& f : layout.fields) {
    Expect(tables::DefineField(f.name, f.type, f.length, f.decimals, list,
                               ++slot) == tables::kOk,
           "DefineField");
  }
  const std::string name(layout.file_name);
  Expect(tables::CreateTable(name, slot, list, &env) == tables::kOk,
         "CreateTable");
  tables::TableHandle table;
  Expect(tables::OpenTable(name, 0, &table, &env) == tables::kOk, "OpenTable");
  Bytes record(table->RecordLength(), ' ');
  for (int i = 0; i < records; ++i) {
    std::fill(record.begin(), record.end(), ' ');
    record[0] = i % 3 == 1 ? '*' : (i == 4 ? '#' : ' ');
    for (const tables::FieldInfo& f : table->Fields()) {
      std::string value;
      switch (f.type) {
        // For i = 3 the values are "111.5" for a number, "19870604" for a date, "T" for a logical
        // and "V97" for other types. The leading letters step by 7 (A, H, O, V, C), so records are
        // not in key order and an index over them needs real sorting.
        case 'N': value = std::to_string((i * 37) % 1000) + ".5"; break;
        case 'D': value = "1987" + std::string(i % 2 ? "06" : "11") + "0" +
                          std::to_string(1 + i % 9); break;
        case 'L': value = i % 2 ? "T" : "F"; break;
        default: value = std::string(1, static_cast<char>('A' + (i * 7) % 26)) +
                         std::to_string(100 - i);
      }
      tables::PutField(table, f.name, record, value);
    }
    Expect(tables::AppendRecord(table, record) == tables::kOk, "AppendRecord");
  }
  Expect(tables::CloseTable(&table) == tables::kOk, "CloseTable");
  // A copy is returned, taken after the close. The file itself also stays in `env`, where
  // IndexSeeds opens it again.
  return *env.GetFile(name);
}

void TableSeeds() {
  int n = 0;
  for (const datafiles::TableSpec& layout : datafiles::kTablesInCreationOrder) {
    tables::MemoryEnv env;
    for (int records : {0, 7}) {
      Bytes table = MakeTable(env, layout, records);
      const std::string name = std::string(layout.file_name) + "-" +
                               std::to_string(records);
      Write("table_read", name, table);
      Write("pack", name, table);
      // The count test comes first, so n advances only for filled tables and every second layout
      // gets the damaged variants.
      if (records > 0 && n++ % 2 == 0) {
        // A file that ends inside its last record, and one whose count
        // promises more than it holds.
        Bytes cut(table.begin(), table.end() - 9);
        Write("table_read", name + "-cut", cut);
        Write("pack", name + "-cut", cut);
        // Decoding and encoding again changes the count alone. With 255 promised and 7 held, the
        // pack fuzzer skips its record-by-record loop, which it runs only up to two records past
        // those held. `table` is altered in place, so the intact seeds must be written before
        // this.
        std::array<std::uint8_t, tables::format::kHeaderSize> header{};
        std::copy_n(table.begin(), header.size(), header.begin());
        tables::format::TableHeader fields;
        fields.DecodeFrom(header);
        fields.record_count = 255;
        fields.EncodeTo(header);
        std::copy(header.begin(), header.end(), table.begin());
        Write("pack", name + "-count", table);
      }
    }
  }
}

void IndexSeeds() {
  for (const datafiles::IndexSpec& index : datafiles::kIndexesInCreationOrder) {
    const datafiles::TableSpec* table_layout = nullptr;
    for (const datafiles::TableSpec& t : datafiles::kTablesInCreationOrder) {
      if (t.file_name == index.table_file) table_layout = &t;
    }
    Expect(table_layout != nullptr, "table of index");
    if (table_layout == nullptr) continue;
    tables::MemoryEnv env;
    const Bytes table_bytes = MakeTable(env, *table_layout, 12);
    tables::TableHandle table;
    Expect(tables::OpenTable(table_layout->file_name, 0, &table, &env) == tables::kOk,
           "OpenTable");
    // The area must hold as many slots as CreateIndex is told, here 50.
    std::vector<std::uint8_t> area(50 * tables::kExpressionSlotBytes);
    for (bool unique : {false, true}) {
      Expect(tables::CreateIndex(table, index.index_file,
                                 index.key_expression, area, 50,
                                 unique) == tables::kOk,
             "CreateIndex");
      const Bytes ndx = *env.GetFile(index.index_file);
      // The reindex fuzzer reads a 16-bit length, low byte first, and then that many index bytes:
      // 1024 becomes 0x00, 0x04. An index must stay below 65536 bytes for this to hold.
      Bytes seed = {static_cast<std::uint8_t>(ndx.size()),
                    static_cast<std::uint8_t>(ndx.size() >> 8)};
      seed.insert(seed.end(), ndx.begin(), ndx.end());
      // The fuzzer's small build limits. 0x00 gives one entry per batch, fan-in 2 and reads of one
      // record; 0xE3 gives four entries per batch, fan-in 2 and reads of eight records. Twelve
      // records thus exceed a batch either way.
      seed.push_back(unique ? 0x00 : 0xE3);
      seed.insert(seed.end(), table_bytes.begin(), table_bytes.end());
      Write("reindex",
            std::string(index.index_file) + (unique ? "-unique" : ""), seed);
      // The fuzzer uses 1 + byte % 64 slots, so 49 asks for 50, as in the build above. Both passes
      // write this same seed under one name.
      Bytes expression(1, 49);
      const Bytes text = Text(index.key_expression);
      expression.insert(expression.end(), text.begin(), text.end());
      Write("key_expression", std::string(index.index_file), expression);
    }
    Expect(tables::CloseTable(&table) == tables::kOk, "CloseTable");
  }
}

void ExpressionSeeds() {
  const char* texts[] = {
      "NAME",
      "upper(name)+acctno",
      "SUBSTR(NAME,2,3)+ACCTNO",
      "SUBSTR(LONGTEXT,50)",
      "STR(AMOUNT,10,2)",
      "STR(COUNT)+DTOS(PDATE)",
      "AMOUNT",
      "PDATE",
      "(NAME)+NOTE+PAID",
      "UPPER(SUBSTR(NAME + ACCTNO, 3, 8))",
      "NOSUCH",
      "STR(NAME)",
  };
  int n = 0;
  for (const char* t : texts) {
    // Byte 63 gives the full 64 slots, byte 2 only 3. The small area falls to texts 3 and 10,
    // "SUBSTR(LONGTEXT,50)" and "NOSUCH".
    Bytes seed(1, static_cast<std::uint8_t>(n % 7 == 3 ? 2 : 63));
    const Bytes text = Text(t);
    seed.insert(seed.end(), text.begin(), text.end());
    // The zero byte ends the expression; what follows is the record, which the fuzzer fills up
    // with zeros when it is shorter than the table's.
    seed.push_back(0);
    const Bytes record =
        Text(" Smith, J.  1001 000001234.56  1219870605T a memo   ");
    seed.insert(seed.end(), record.begin(), record.end());
    Write("key_expression", "text-" + std::to_string(n++), seed);
  }
}

void KeySeeds() {
  struct Stream {
    const char* name;
    Bytes keys;  // the description's sequences, then the typed bytes
  };
  const Bytes xterm_keys = {3, 3, 0x1B, 'O', 'P', 0,  4, 0x1B, '[', '2',
                            '~', 20, 3, 0x1B, '[', 'A', 12};
  // Mixes whole sequences with awkward ones: ESC before a plain letter, "ESC [" broken off by
  // another ESC, a two-byte UTF-8 character, and pasted text between its bracketing markers.
  const Bytes typed = Text(
      "a\r\x1b" "OP\x1b[24~\x1b[1;5A\x1b[[A\x1b" "x\x1b[\x1b" "OM"
      "\x7f\t\x01\xc3\xa9\x1b[200~pasted\x1b[201~\x1b[3~q");
  Bytes with_keys = xterm_keys;
  with_keys.insert(with_keys.end(), typed.begin(), typed.end());
  // A leading zero names no sequences, so the typed bytes start right after it and only the
  // decoder's own rules apply.
  Bytes plain(1, 0);
  plain.insert(plain.end(), typed.begin(), typed.end());
  Write("key_decode", "xterm", with_keys);
  Write("key_decode", "builtin", plain);
  // The explicit length 3 keeps the leading zero, the sequence count. The 43 bytes after it form
  // one overlong escape sequence, for the fuzzer's check on keystroke length.
  Write("key_decode", "long-sequence",
        Text(std::string("\0\x1b[", 3) + std::string(40, '1') + "~"));
}

// Names and lines as documents carry them: plain, with every escape, well-
// formed UTF-8 and bytes that are not.
void JsonSeeds() {
  Write("json_string", "line", Text("Packing Data File (LEDGER.DBF) ... OK"));
  // The length 15 carries the text past its embedded zero byte to the final slash.
  Write("json_string", "escapes",
        Text(std::string("a\"b\\c\b\f\n\r\t\0\x01\x1f\x7f/", 15)));
  // Characters of two, three and four bytes, ending with U+10FFFF, the highest code point.
  Write("json_string", "utf8",
        Text("caf\xc3\xa9 \xe2\x82\xac \xf0\x9d\x84\x9e \xf4\x8f\xbf\xbf"));
  // In order: a lone lead byte, an overlong form of '/', a surrogate, a value just above U+10FFFF,
  // and a three-byte character cut short at the end.
  Write("json_string", "latin1",
        Text("caf\xe9 \xc0\xaf \xed\xa0\x80 \xf4\x90\x80\x80 \xe2\x82"));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  g_root = argv[1];
  TableSeeds();
  IndexSeeds();
  ExpressionSeeds();
  KeySeeds();
  JsonSeeds();
  return g_failures == 0 ? 0 : 1;
}
