#!/usr/bin/python3
"""Checks of gen_messenger_db.py --app-layout current: each file's live rows are what the
truth says is in that file, the contacts' remark blobs carry their names, every file has
deleted rows, and the output is a pure function of seed and options.

Run: python3 -m unittest discover -s tests/tools -p 'test_*.py'
"""

import json
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.join(HERE, "..", "..", "tools", "gen_messenger_db.py")


def generate(out, *args):
    subprocess.run([sys.executable, TOOL, "--out", out] + list(args),
                   capture_output=True, text=True, check=True)
    with open(os.path.join(out, "truth.json"), encoding="utf-8") as fh:
        return json.load(fh)


def read_copy(src_dir, name, tmp):
    """A connection to a copy of name with its log: reading must not touch the output."""
    work = tempfile.mkdtemp(dir=tmp)
    for suffix in ("", "-wal", "-shm"):
        if os.path.exists(os.path.join(src_dir, name + suffix)):
            shutil.copyfile(os.path.join(src_dir, name + suffix), os.path.join(work, name + suffix))
    return sqlite3.connect(os.path.join(work, name))


def decode_fields(blob):
    """tag -> text of a dbContactRemark blob (length-delimited fields only)."""
    out, pos = {}, 0
    while pos < len(blob):
        tag = blob[pos]
        pos += 1
        n = shift = 0
        while True:
            b = blob[pos]
            pos += 1
            n |= (b & 0x7F) << shift
            shift += 7
            if b < 0x80:
                break
        out[tag] = blob[pos:pos + n].decode("utf-8")
        pos += n
    return out


class CurrentLayoutTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.runs = {}
        for name, args in [("tiny", ["--seed", "3", "--owner", "wxid_owner1"]),
                           ("small-wal", ["--profile", "small", "--seed", "5", "--wal"])]:
            out = os.path.join(cls.tmp.name, name)
            cls.runs[name] = (out, generate(out, "--app-layout", "current", *args))

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_files_and_their_live_rows_equal_truth(self):
        for run, (out, truth) in self.runs.items():
            files = truth["files"]
            self.assertEqual("current", truth["appLayout"])
            self.assertIn("WCDB_Contact.sqlite", files)
            self.assertGreaterEqual(sum(f.startswith("message_") for f in files), 2)
            for f in files:
                if f == "WCDB_Contact.sqlite":
                    continue
                with self.subTest(run=run, file=f):
                    db = read_copy(out, f, self.tmp.name)
                    self.assertEqual("ok", db.execute("PRAGMA integrity_check").fetchone()[0])
                    tables = [r[0] for r in db.execute(
                        "SELECT name FROM sqlite_master WHERE type='table' AND name LIKE 'Chat\\_%' ESCAPE '\\'")]
                    live = set()
                    for t in tables:
                        live |= {(t, r[0], r[1]) for r in db.execute(
                            "SELECT MesLocalID, Message FROM %s" % t)}
                    expected = {(m["table"], m["mesLocalId"], m["message"]) for m in truth["messages"]
                                if m["file"] == f and not m["deleted"]}
                    self.assertEqual(expected, live)
                    self.assertTrue(any(m["file"] == f and m["deleted"] for m in truth["messages"]))
                    if f.startswith("message_"):
                        self.assertTrue(any(cv["dropped"] and cv["files"] == [f]
                                            for cv in truth["conversations"]))
                        self.assertTrue(any(t.startswith("ChatExt2_") for (t,) in db.execute(
                            "SELECT name FROM sqlite_master WHERE type='table'")))
                    else:
                        free = db.execute("PRAGMA freelist_count").fetchone()[0]
                        pages = db.execute("PRAGMA page_count").fetchone()[0]
                        self.assertGreater(free * 5, pages, "MM.sqlite should be mostly freed")
            self.assertTrue(any(len(cv["files"]) == 2 and cv["files"][0] == "MM.sqlite"
                                for cv in truth["conversations"]), "a conversation in two files")

    def test_contacts_carry_their_names_in_the_remark_blob(self):
        for run, (out, truth) in self.runs.items():
            with self.subTest(run=run):
                db = read_copy(out, "WCDB_Contact.sqlite", self.tmp.name)
                rows = {r[0]: (r[1], decode_fields(r[2])) for r in db.execute(
                    "SELECT userName, type, dbContactRemark FROM Friend")}
                self.assertIn(truth["owner"], rows)
                kinds = set()
                for f in truth["friends"]:
                    if f["deleted"]:
                        self.assertNotIn(f["usrName"], rows)
                        continue
                    ftype, fields = rows[f["usrName"]]
                    self.assertEqual(f["type"], ftype)
                    self.assertEqual(f["nickName"] or "", fields[0x0A])
                    kinds.add(f["remarkFields"])
                    if f["remarkFields"] == "full":
                        self.assertEqual("", fields[0x12])
                        self.assertEqual(f["conRemark"] or "", fields[0x1A])
                    else:
                        self.assertEqual([0x0A], list(fields))
                self.assertEqual({"full", "nicknameOnly"}, kinds)
        _, wal_truth = self.runs["small-wal"]
        self.assertTrue(any(f.get("wal") for f in wal_truth["friends"]))
        self.assertTrue(any(m.get("wal") and m["deleted"] for m in wal_truth["messages"]))

    def test_same_seed_same_bytes(self):
        out, _ = self.runs["tiny"]
        again = os.path.join(self.tmp.name, "again")
        generate(again, "--app-layout", "current", "--seed", "3", "--owner", "wxid_owner1")
        for f in os.listdir(out):
            with open(os.path.join(out, f), "rb") as x, open(os.path.join(again, f), "rb") as y:
                self.assertEqual(x.read(), y.read(), f)


if __name__ == "__main__":
    unittest.main()
