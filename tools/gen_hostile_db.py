#!/usr/bin/python3
"""Messenger databases made to cost a scan as much as possible (memory and time bounds).

Usage:
    python3 tools/gen_hostile_db.py freepages --out DIR [--seed N] [--free-mb M]
                                    [--records plausible|implausible|mixed|contacts] [--cells]
    python3 tools/gen_hostile_db.py wide --out DIR [--seed N] [--columns N] [--tables N]
                                    [--plain]
    python3 tools/gen_hostile_db.py sparse-wal --out DIR [--seed N] [--wal-mb M] [--frames N]

Each writes DIR/MM.sqlite (a tiny profile of gen_messenger_db.py, then changed) and prints
one summary line. --profile small starts from the small profile instead, --messages N passes
N to gen_messenger_db.py.

freepages   a table of about M megabytes (default 20) is filled and dropped, then every
            freelist leaf page is overwritten with records of a conversation table's layout,
            one after the other from offset 8 to the page's end:
              plausible    a creation time in 2016, a text of one to three bytes ("q" and
                           up to two of "xyz"), type 1, Des 0: each passes every test a
                           carved row's values have to pass
              implausible  the same with a time before 2011, a type the app never writes,
                           a Des of 7 or an empty text, in turn
              mixed        the two in turn
              contacts     records of the contact table's layout instead: a user name
                           ("qc" and four more letters or digits), the rest NULL
            --cells puts a cell prefix (payload length, row id) before each record, as a
            leaf page's cells have.
wide        the profile's conversation tables get N more columns each (default 1000), every
            row is rewritten with a value in each and a tenth of them deleted; N more tables
            of N columns are created and dropped (--tables, default 0); --plain writes the
            same file, its deletions included, without the added columns and tables.
sparse-wal  the tiny profile in WAL mode with its log cut after --frames frames (default 4;
            0: the header only) and extended to M megabytes (default 2048) without writing:
            a sparse file of zeros after the frames.
"""

import argparse
import os
import random
import shutil
import sqlite3
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
GEN = os.path.join(HERE, "gen_messenger_db.py")
sys.path.insert(0, HERE)
import gen_messenger_db as gen  # noqa: E402

T_2016 = 1451606400


def base(out, seed, wal=False, profile="tiny", messages=None):
    args = [sys.executable, GEN, "--out", out, "--profile", profile, "--seed", str(seed)]
    if messages:
        args += ["--messages", str(messages)]
    if wal:
        args.append("--wal")
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL)
    return os.path.join(out, "MM.sqlite")


def varint(value):
    """SQLite's big-endian varint of a value below 2**56."""
    if value < 0x80:
        return bytes([value])
    groups = []
    while value:
        groups.append(value & 0x7F)
        value >>= 7
    groups.reverse()
    return bytes([g | 0x80 for g in groups[:-1]] + [groups[-1]])


def message_record(create_time, text, mtype, des):
    """A record of the conversation table's nine columns: TableVer 1, MesLocalID NULL (the row
    id), MesSvrID 0, CreateTime, Message, Status 0, ImgStatus 1, Type, Des."""
    body = text.encode("utf-8")
    serials = [9, 0, 8, 4, 13 + 2 * len(body)]
    values = struct.pack(">i", create_time) + body
    serials += [8, 9]
    for v in (mtype, des):
        if v == 0:
            serials.append(8)
        elif v == 1:
            serials.append(9)
        elif v < 0x8000:
            serials.append(2)
            values += struct.pack(">h", v)
        else:
            serials.append(4)
            values += struct.pack(">i", v)
    header = b"".join(varint(s) for s in serials)
    return varint(len(header) + 1) + header + values


def contact_record(n):
    """A record of Friend's sixteen columns: TableVer 1, UsrName "qc" and n in base 36, the
    rest NULL."""
    name = "qc" + "".join("0123456789abcdefghijklmnopqrstuvwxyz"[(n // 36 ** k) % 36] for k in range(4))
    serials = [9, 13 + 2 * len(name)] + [0] * 14
    header = b"".join(varint(s) for s in serials)
    return varint(len(header) + 1) + header + name.encode("ascii")


def crafted(kind, n, rng):
    """The n-th crafted record."""
    if kind == "contacts":
        return contact_record(n)
    # "q" and up to two of "xyz": short, and a text no generated message has.
    text = "q" + "".join(rng.choice("xyz") for _ in range(n % 3))
    time = T_2016 + n * 7
    if kind == "mixed":
        kind = "plausible" if n % 2 == 0 else "implausible"
    if kind == "plausible":
        return message_record(time, text, 1, 0)
    flaw = n % 4
    if flaw == 0:
        return message_record(1000000 + n, text, 1, 0)
    if flaw == 1:
        return message_record(time, text, 7777, 0)
    if flaw == 2:
        return message_record(time, text, 1, 7)
    return message_record(time, "", 1, 0)


def fill_free_pages(path, free_mb, kind, cells, seed):
    conn = sqlite3.connect(path, isolation_level=None)
    conn.execute("PRAGMA secure_delete=OFF")
    conn.execute("BEGIN")
    conn.execute("CREATE TABLE Filler(x BLOB)")
    page_size = conn.execute("PRAGMA page_size").fetchone()[0]
    # Rows of most of a page each: one page a row.
    for _ in range(free_mb * 1024 * 1024 // page_size):
        conn.execute("INSERT INTO Filler VALUES (zeroblob(?))", (page_size * 3 // 4,))
    conn.execute("COMMIT")
    conn.execute("DROP TABLE Filler")
    conn.close()
    with open(path, "rb") as fh:
        image = bytearray(fh.read())
    page_size, usable = gen.page_geometry(image)
    _, leaves = gen.freelist_pages(image)
    rng = random.Random(seed)
    n = 0
    for page in sorted(leaves):
        start = (page - 1) * page_size
        at = 8
        while True:
            record = crafted(kind, n, rng)
            if cells:
                record = varint(len(record)) + varint(1 + n % 100000) + record
            if at + len(record) > usable:
                break
            image[start + at:start + at + len(record)] = record
            at += len(record)
            n += 1
        image[start + at:start + usable] = bytes(usable - at)
    with open(path, "wb") as fh:
        fh.write(image)
    return len(leaves), n


def widen(path, columns, tables, seed):
    conn = sqlite3.connect(path, isolation_level=None)
    conn.execute("PRAGMA secure_delete=OFF")
    names = [r[0] for r in conn.execute(
        "SELECT name FROM sqlite_master WHERE type='table' AND name LIKE 'Chat\\_%' ESCAPE '\\'")]
    rng = random.Random(seed)
    if columns:
        # What ALTER TABLE ADD COLUMN does, all columns at once: the statement grows,
        # the rows stay as they are.
        extra = "".join(", Extra%d integer default 0" % i for i in range(columns))
        version = conn.execute("PRAGMA schema_version").fetchone()[0]
        conn.execute("PRAGMA writable_schema=ON")
        for name in names:
            sql = conn.execute("SELECT sql FROM sqlite_master WHERE name = ?", (name,)).fetchone()[0]
            conn.execute("UPDATE sqlite_master SET sql = ? WHERE name = ?", (sql[:-1] + extra + ")", name))
        conn.execute("PRAGMA schema_version=%d" % (version + 1))
        conn.execute("PRAGMA writable_schema=OFF")
        conn.close()
        conn = sqlite3.connect(path, isolation_level=None)
        conn.execute("PRAGMA secure_delete=OFF")
    conn.execute("BEGIN")
    for name in names:
        # Every row rewritten with a value in every column, then a tenth of them deleted:
        # live and carved records of the whole width.
        if columns:
            sets = ", ".join("Extra%d = %d" % (i, i % 3) for i in range(columns))
            conn.execute('UPDATE "%s" SET %s' % (name, sets))
        ids = [r[0] for r in conn.execute('SELECT MesLocalID FROM "%s"' % name)]
        for local_id in ids:
            if rng.random() < 0.1:
                conn.execute('DELETE FROM "%s" WHERE MesLocalID = ?' % name, (local_id,))
    for t in range(tables):
        cols = ", ".join("c%d integer" % i for i in range(columns))
        conn.execute("CREATE TABLE Chat_%032x(%s)" % (t, cols))
        conn.execute("INSERT INTO Chat_%032x(c0) VALUES (%d)" % (t, t))
    conn.execute("COMMIT")
    for t in range(tables):
        conn.execute("DROP TABLE Chat_%032x" % t)
    conn.close()
    return len(names)


def sparse_wal(path, wal_mb, frames):
    wal = path + "-wal"
    with open(wal, "rb") as fh:
        header = fh.read(32)
        page_size = struct.unpack(">I", header[8:12])[0]
        kept = fh.read(frames * (24 + page_size))
    with open(wal, "wb") as fh:
        fh.write(header + kept)
        fh.truncate(wal_mb * 1024 * 1024)
    shm = path + "-shm"
    if os.path.exists(shm):
        os.remove(shm)
    return page_size


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("what", choices=["freepages", "wide", "sparse-wal"])
    parser.add_argument("--out", required=True)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--profile", choices=["tiny", "small"], default="tiny")
    parser.add_argument("--messages", type=int)
    parser.add_argument("--free-mb", type=int, default=20)
    parser.add_argument("--records", choices=["plausible", "implausible", "mixed", "contacts"],
                        default="plausible")
    parser.add_argument("--cells", action="store_true")
    parser.add_argument("--columns", type=int, default=1000)
    parser.add_argument("--tables", type=int, default=0)
    parser.add_argument("--plain", action="store_true")
    parser.add_argument("--wal-mb", type=int, default=2048)
    parser.add_argument("--frames", type=int, default=4)
    args = parser.parse_args()
    if os.path.exists(args.out):
        shutil.rmtree(args.out)
    path = base(args.out, args.seed, wal=args.what == "sparse-wal", profile=args.profile, messages=args.messages)
    if args.what == "freepages":
        pages, records = fill_free_pages(path, args.free_mb, args.records, args.cells, args.seed)
        print("MM.sqlite %d bytes, %d free pages holding %d %s records" %
              (os.path.getsize(path), pages, records, args.records))
    elif args.what == "wide":
        columns = 0 if args.plain else args.columns
        tables = 0 if args.plain else args.tables
        widened = widen(path, columns, tables, args.seed)
        print("MM.sqlite %d bytes, %d conversation tables with %d more columns, %d wide tables dropped" %
              (os.path.getsize(path), widened, columns, tables))
    else:
        page_size = sparse_wal(path, args.wal_mb, args.frames)
        print("MM.sqlite %d bytes, MM.sqlite-wal %d bytes (%d frames of %d, then zeros), %d bytes on disk" %
              (os.path.getsize(path), os.path.getsize(path + "-wal"), args.frames, page_size,
               os.stat(path + "-wal").st_blocks * 512))


if __name__ == "__main__":
    main()
