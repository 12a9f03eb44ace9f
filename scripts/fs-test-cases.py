#!/usr/bin/python3
"""The cases of scripts/fs-test: their data directories, and the verdict on
what the guest brought back.

  fs-test-cases.py fixtures PROGRAM DIR
      makes one data directory per case under DIR:
        fresh   empty: every file is created
        full    every table, filled with records (about one in six marked
                deleted), the indexes those of the empty tables (stale)
        lower   full, every name in lower case
        mixed   full with three files missing and two names in mixed case
      PROGRAM creates the empty tables (their field lists); the records are
      written here, after the dBASE III layout.

  fs-test-cases.py compare RESULTS CASES REFERENCE MOUNT...
      RESULTS/<mount>/<case>/ holds what the guest brought back: files/ (the
      data directory after the runs, read after a fresh mount), and for each
      of the steps check-before, run, check-after, rerun (a second run) and
      check-rerun its .out, .err and .rc.
      The REFERENCE mount must end each case as a correct run does (status 0
      for both runs, every line OK, a check after each that finds nothing to
      do, every live record of the case kept in order, every table the case
      lacks created empty, no other file left); every other
      mount must match it byte for byte: the same file names (compared
      without case on an 8.3 mount, whose names have no case), the same bytes
      in every file, the same output and status of each step (the file names
      in it, too, compared without case on an 8.3 mount). Prints one
      PASS or FAIL line per mount and case; exits 1 when any failed.

Tables are read as the layout has them: a 32-byte header (record count at 4,
header length at 8, record length at 10, little-endian), then the records,
flag byte first ('*' marks a deleted one).
"""

import os
import random
import re
import shutil
import struct
import subprocess
import sys

STEPS = ("check-before", "run", "check-after", "rerun", "check-rerun")
# Mount names whose file system keeps 8.3 names only, without case.
EIGHT_THREE = ("msdos",)

RECORDS = {  # records per table in the filled cases
    "SUBACCTS.DBF": 310, "ACCOUNTS.DBF": 420, "BALANCES.DBF": 626,
    "BUDGET.DBF": 205, "LEDGER.DBF": 4000, "POST.DBF": 356,
    "CHECKS.DBF": 515,
}
# Files the mixed case lacks, and names it gives in mixed case.
MISSING_IN_MIXED = ("CHECKS.DBF", "LEGBYNUM.NDX", "BUDGET.NDX")
MIXED_NAMES = {"ACCOUNTS.DBF": "Accounts.dbf", "LEDGER.DBF": "Ledger.DBF"}


def read_table(path):
    """(header bytes, list of records) of a table file; None if too short."""
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 32:
        return None
    count, = struct.unpack_from("<I", data, 4)
    header_length, record_length = struct.unpack_from("<HH", data, 8)
    records = []
    for i in range(count):
        at = header_length + i * record_length
        if at + record_length > len(data):
            break
        records.append(data[at:at + record_length])
    return data[:header_length], records


def fields_of(header):
    """(name, type, length, decimals) of each field descriptor."""
    fields = []
    at = 32
    while at + 32 <= len(header) and header[at] != 0x0D:
        name = header[at:at + 11].split(b"\0")[0].decode("ascii")
        fields.append((name, chr(header[at + 11]), header[at + 16],
                       header[at + 17]))
        at += 32
    return fields


def value(rng, field):
    name, kind, length, decimals = field
    if kind == "N":
        limit = 10 ** (length - decimals - 2) - 1
        text = f"{rng.uniform(-limit, limit):{length}.{decimals}f}"
    elif kind == "D":
        text = f"{rng.randint(1985, 1999):04d}{rng.randint(1, 12):02d}" \
               f"{rng.randint(1, 28):02d}"
    elif kind == "L":
        text = rng.choice("TF")
    elif name in ("ACCTNO", "REFNUM", "BANKCODE"):
        # Key fields: a narrow range, so that keys repeat.
        text = str(rng.randrange(min(10 ** length, 700))).zfill(length)
    else:
        text = f"{name[:3]} {rng.randrange(100000)}"
    return text.encode("ascii")[:length].ljust(length)


def fill(path, count, rng):
    """Gives the table at path `count` records (some deleted) of its own
    field list, after its header; the header dated 1990-01-02."""
    header, _ = read_table(path)
    header = bytearray(header)
    fields = fields_of(header)
    struct.pack_into("<I", header, 4, count)
    header[1:4] = bytes([90, 1, 2])
    body = bytearray()
    for _ in range(count):
        body += b"*" if rng.randrange(6) == 0 else b" "
        for field in fields:
            body += value(rng, field)
    with open(path, "wb") as f:
        f.write(bytes(header) + bytes(body) + b"\x1a")


def make_fixtures(program, out):
    os.makedirs(out)
    fresh = os.path.join(out, "fresh")
    full = os.path.join(out, "full")
    os.makedirs(fresh)
    os.makedirs(full)
    subprocess.run([program, "-y", "-C", full], check=True,
                   stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    rng = random.Random(1987)
    for name, count in RECORDS.items():
        fill(os.path.join(full, name), count, rng)
    lower = os.path.join(out, "lower")
    mixed = os.path.join(out, "mixed")
    os.makedirs(lower)
    os.makedirs(mixed)
    for name in sorted(os.listdir(full)):
        shutil.copyfile(os.path.join(full, name),
                        os.path.join(lower, name.lower()))
        if name not in MISSING_IN_MIXED:
            shutil.copyfile(os.path.join(full, name),
                            os.path.join(mixed, MIXED_NAMES.get(name, name)))


def slurp(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


def files_of(directory, fold):
    """{name: path} of the files in directory, names upper-cased if fold."""
    files = {}
    if os.path.isdir(directory):
        for name in os.listdir(directory):
            files[name.upper() if fold else name] = os.path.join(directory,
                                                                 name)
    return files


def first_difference(a, b):
    at = next((i for i, (x, y) in enumerate(zip(a, b)) if x != y),
              min(len(a), len(b)))
    return f"{len(a)} and {len(b)} bytes, first difference at byte {at}"


def line_difference(a, b):
    la = a.decode("latin-1").splitlines()
    lb = b.decode("latin-1").splitlines()
    for i in range(max(len(la), len(lb))):
        x = la[i] if i < len(la) else "(end)"
        y = lb[i] if i < len(lb) else "(end)"
        if x != y:
            return f"line {i + 1}: {x!r} / {y!r}"
    return "same lines, other bytes"


def step_lines(result):
    """Lines of the runs' screens that report a step and do not end in OK or
    Result = 0."""
    bad = []
    screens = b"".join(slurp(os.path.join(result, step + ".out")) or b""
                       for step in ("run", "rerun"))
    for line in screens.decode("latin-1").splitlines():
        line = line.rstrip()
        if " ... " in line and not line.endswith("... OK"):
            bad.append(line)
        elif "Result = " in line and not line.endswith("Result = 0"):
            bad.append(line)
    return bad


def expected_records(case_dir, catalogue):
    """{upper-case table name: records a correct run leaves} of a case: the
    records of the case's tables, without the deleted ones where a run packs
    the table, and none in a table the run creates (but the system table,
    created with its default record)."""
    expected = {name: [] for name in catalogue
                if name.endswith(".DBF") and name != "QELSETUP.DBF"}
    for name, path in files_of(case_dir, fold=True).items():
        if not name.endswith(".DBF"):
            continue
        _, records = read_table(path)
        if name in ("QELSETUP.DBF", "POST.DBF"):  # not packed
            expected[name] = records
        else:
            expected[name] = [r for r in records if r[:1] != b"*"]
    return expected


def record_faults(result, case_dir, catalogue):
    """Tables of a run's directory that do not hold what a correct run
    leaves: the live records of the case, in order."""
    faults = []
    files = files_of(os.path.join(result, "files"), fold=True)
    for name, records in sorted(expected_records(case_dir, catalogue).items()):
        table = read_table(files[name]) if name in files else None
        got = table[1] if table else []
        if got != records:
            faults.append(f"{name} holds {len(got)} records where "
                          f"{len(records)} belong")
    return faults


def check_reference(result, case_dir, catalogue):
    """Faults of the reference mount's run of one case."""
    faults = record_faults(result, case_dir, catalogue)
    for step in ("run", "check-after", "rerun", "check-rerun"):
        rc = (slurp(os.path.join(result, step + ".rc")) or b"").strip()
        if rc != b"0":
            faults.append(f"{step} exit status {rc.decode() or 'missing'}")
    for step in ("run", "rerun"):
        if slurp(os.path.join(result, step + ".err")):
            faults.append(f"{step} wrote to standard error")
    faults += [f"not OK: {line!r}" for line in step_lines(result)[:3]]
    files = files_of(os.path.join(result, "files"), fold=True)
    extra = sorted(set(files) - set(catalogue))
    if extra:
        faults.append(f"files beyond the catalogue: {', '.join(extra)}")
    missing = sorted(set(catalogue) - set(files))
    if missing:
        faults.append(f"missing: {', '.join(missing)}")
    return faults


def names_upper_cased(text, names):
    """text with each of names, in whatever case it appears, upper-cased:
    on an 8.3 mount the names have no case, and the check names each file
    as the directory lists it."""
    for name in names:
        text = re.sub(re.escape(name.encode("ascii")),
                      name.upper().encode("ascii"), text, flags=re.IGNORECASE)
    return text


def compare_with(result, reference, fold, catalogue=()):
    """Differences between one mount's run of a case and the reference's:
    the files first, then each step's output and status; with fold, the
    catalogue's names in the output are compared without case."""
    faults = []
    ref_files = files_of(os.path.join(reference, "files"), fold)
    got_files = files_of(os.path.join(result, "files"), fold)
    for name in sorted(set(ref_files) | set(got_files)):
        if name not in got_files:
            faults.append(f"{name} missing")
        elif name not in ref_files:
            faults.append(f"{name} left that the reference has not")
        else:
            a, b = slurp(ref_files[name]), slurp(got_files[name])
            if a != b:
                faults.append(f"{name} differs: {first_difference(a, b)}")
    for step in STEPS:
        for part in ("rc", "out", "err"):
            a = slurp(os.path.join(reference, f"{step}.{part}"))
            b = slurp(os.path.join(result, f"{step}.{part}"))
            if b is None:
                faults.append(f"{step}: no .{part} (did the guest run it?)")
                continue
            if fold and a is not None:
                a, b = (names_upper_cased(a, catalogue),
                        names_upper_cased(b, catalogue))
            if a != b:
                detail = line_difference(a or b"", b)
                faults.append(f"{step}.{part} differs: {detail}")
    return faults


def compare(results, cases, reference, mounts):
    catalogue = sorted(files_of(os.path.join(cases, "full"), fold=True))
    failed = 0
    for case in sorted(os.listdir(cases)):
        ref = os.path.join(results, reference, case)
        faults = check_reference(ref, os.path.join(cases, case), catalogue)
        verdicts = [(reference, faults)]
        for mount in mounts:
            result = os.path.join(results, mount, case)
            # Lost records first: they are what the user loses. Lines not
            # OK are named on their own, as the reference has none.
            mount_faults = record_faults(result, os.path.join(cases, case),
                                         catalogue)
            mount_faults += [f"not OK: {line!r}"
                             for line in step_lines(result)[:3]]
            mount_faults += compare_with(result, ref, mount in EIGHT_THREE,
                                         catalogue)
            verdicts.append((mount, mount_faults))
        for mount, faults in verdicts:
            if faults:
                failed += 1
                print(f"FAIL  {mount:<10} {case:<6} {faults[0]}")
                for fault in faults[1:8]:
                    print(f"      {'':<10} {'':<6} {fault}")
                if len(faults) > 8:
                    print(f"      {'':<10} {'':<6} ... and "
                          f"{len(faults) - 8} more")
            else:
                print(f"PASS  {mount:<10} {case}")
    return failed


def main(argv):
    if len(argv) == 4 and argv[1] == "fixtures":
        make_fixtures(argv[2], argv[3])
        return 0
    if len(argv) >= 5 and argv[1] == "compare":
        failed = compare(argv[2], argv[3], argv[4], argv[5:])
        print(f"{failed} failed" if failed else "all passed")
        return 1 if failed else 0
    print("usage: fs-test-cases.py fixtures PROGRAM DIR\n"
          "       fs-test-cases.py compare RESULTS CASES REFERENCE MOUNT...",
          file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
