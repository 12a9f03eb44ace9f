"""Prints every record of the named dBASE tables as dbfread reads them.

For each table: a line with the file name, "COUNT" and the record count of
its header, then one line per record: file name, "L" for a live or "D" for a
deleted record, then the raw field values, all separated by tabs. Live
records come first, in file order, then the deleted ones.

The reader walks the records up to the first end byte, not up to the count,
so it also reports bytes that a removal left behind the last counted record.
"""
import sys

from dbfread import DBF


def main(names):
    for name in names:
        table = DBF(name, raw=True, ignore_missing_memofile=True)
        print("\t".join([name, "COUNT", str(table.header.numrecords)]))
        for kind, records in (("L", table), ("D", table.deleted)):
            for record in records:
                values = [value.decode("latin-1") for value in record.values()]
                print("\t".join([name, kind] + values))


if __name__ == "__main__":
    main(sys.argv[1:])
