"""Current app versions' database layout for gen_messenger_db.py (--app-layout current).

Runs after the generator has written an old-layout MM.sqlite (without its --wal phase) and
rewrites the output the way later app versions keep an account:

  MM.sqlite            two conversations stay live; every other live conversation moves
                       out (its table dropped: many free pages), one of them split: its
                       older messages stay here, the newer ones move.
  message_<N>.sqlite   2 files (tiny profile) or 3: Chat_<md5> tables with the same columns
                       as before, ChatExt2_<md5> beside each and Hello_<md5> for a few; in
                       each file some messages deleted and one extra conversation whose
                       table is dropped after its messages were written.
  WCDB_Contact.sqlite  table Friend (userName, type, dbContact* blobs); dbContactRemark is a
                       sequence of length-delimited fields (0A nickname, 12 alias, 1A remark,
                       22 remark pinyin, 2A remark initials, 32 nickname initials, 3A empty,
                       42 label ids); strangers carry the nickname only. The owner has a row
                       of their own. Deleted contacts were written, then deleted.
With --wal each message file and WCDB_Contact.sqlite is left in WAL mode with a log that
holds recent rows (messages: a round of which every second one is deleted again, then a
round only the log holds; contacts: one new contact), as gen_messenger_db.py's --wal does
for MM.sqlite. MM.sqlite itself gets no log here.

Truth additions: "appLayout": "current", "files": the database files written; every
message and contact gets "file" (the file whose tables hold or last held it); contacts get
"remarkFields" ("full", "nicknameOnly" or null when not in WCDB_Contact.sqlite) and "alias"
(always empty); conversations get "files". The carving judgements of deleted rows
(overwrittenLikely, textWhole, proven) are those MM.sqlite had before the move; rows deleted
in the new files have them null (not judged).
"""

import os
import random
import sqlite3

CONTACT_FILE = "WCDB_Contact.sqlite"
MM_FILE = "MM.sqlite"

# Columns as public descriptions name them, plus a few the layout leaves open.
WCDB_FRIEND_DDL = (
    "CREATE TABLE Friend(userName TEXT, type INTEGER DEFAULT 0, certificationFlag INTEGER "
    "DEFAULT 0, imgStatus INTEGER DEFAULT 0, encodeUserName TEXT, dbContactLocal BLOB, "
    "dbContactOther BLOB, dbContactRemark BLOB, dbContactHeadImage BLOB, dbContactProfile BLOB, "
    "dbContactSocial BLOB, dbContactStateInfo BLOB, dbContactBrand BLOB, dbContactChatRoom BLOB, "
    "dbContactEncryptSecret BLOB, openIMContactInfo BLOB, extFlag INTEGER DEFAULT 0, "
    "FTSFlag INTEGER DEFAULT 0, "
    "PRIMARY KEY(userName))")
CHAT_EXT_DDL = ("CREATE TABLE {t}(MesLocalID INTEGER PRIMARY KEY, MsgSource TEXT, "
                "ExtFlag INTEGER DEFAULT 0)")
HELLO_DDL = ("CREATE TABLE {t}(MesLocalID INTEGER PRIMARY KEY AUTOINCREMENT, CreateTime "
             "INTEGER, Message TEXT, Status INTEGER, Type INTEGER, Des INTEGER)")


def varint(n):
    out = bytearray()
    while True:
        b = n & 0x7F
        n >>= 7
        if n:
            out.append(b | 0x80)
        else:
            out.append(b)
            return bytes(out)


def field(tag, data):
    if isinstance(data, str):
        data = data.encode("utf-8")
    return bytes([tag]) + varint(len(data)) + data


def remark_blob(gen, contact, nickname_only):
    nick = contact["nickName"] or ""
    if nickname_only:
        return field(0x0A, nick)
    remark = contact["conRemark"] or ""
    return (field(0x0A, nick) + field(0x12, "")
            + field(0x1A, remark)
            + field(0x22, gen.pinyin(remark) if remark else "")
            + field(0x2A, gen.initials(remark) if remark else "")
            + field(0x32, contact["shortPY"] or "")
            + field(0x3A, "")
            + field(0x42, contact.get("_labels", "")))


def head_blob(contact):
    # Layout open: field 2 small picture, 3 big one, as a stand-in with real addresses.
    if not contact["headImgUrl"]:
        return b""
    return field(0x10, b"") + field(0x12, contact["headImgUrl"]) + field(0x1A, contact["headImgHDUrl"])


def open_plain(path, page_size):
    if os.path.exists(path):
        os.remove(path)
    conn = sqlite3.connect(path, isolation_level=None)
    conn.execute("PRAGMA page_size=%d" % page_size)
    conn.execute("PRAGMA auto_vacuum=NONE")
    conn.execute("PRAGMA secure_delete=OFF")
    conn.execute("PRAGMA journal_mode=MEMORY")
    conn.execute("PRAGMA synchronous=OFF")
    return conn


def start_wal(path):
    conn = sqlite3.connect(path, isolation_level=None)
    conn.execute("PRAGMA journal_mode=WAL")
    conn.execute("PRAGMA wal_autocheckpoint=0")
    conn.execute("PRAGMA secure_delete=OFF")
    conn.execute("PRAGMA synchronous=OFF")
    return conn


def close_keeping_wal(conn, path):
    # Closing the last connection checkpoints the log away: take the files first.
    snaps = []
    for suffix in ("", "-wal", "-shm"):
        if os.path.exists(path + suffix):
            with open(path + suffix, "rb") as fh:
                snaps.append((path + suffix, fh.read()))
    conn.close()
    for p, data in snaps:
        with open(p, "wb") as fh:
            fh.write(data)


class CurrentLayout:
    def __init__(self, gen, out_dir, page_size, wal, ddl):
        # ddl: the generator's "chat" and "index" statements and a "clock" for new
        # conversations (passed in: the generator runs as a script).
        self.ddl = ddl
        self.gen = gen
        self.out = out_dir
        self.page_size = page_size
        self.wal = wal
        # Draws of its own: the old layout's draws stay as they are.
        self.rng = random.Random(gen.seed * 15485863 + 5)
        self.n_files = 2 if gen.profile_name == "tiny" else 3
        self.files = ["message_%d.sqlite" % (i + 1) for i in range(self.n_files)]

    def run(self):
        gen = self.gen
        for m in gen.messages:
            m["file"] = MM_FILE
            if self.wal:
                m["wal"] = False
        for cv in gen.convs:
            cv["files"] = [MM_FILE]
        live = [cv for cv in gen.convs if not cv["dropped"] and cv["msgs"]]
        live.sort(key=lambda cv: cv["table"])
        self.rng.shuffle(live)
        stay = live[:2]
        split = live[2] if len(live) > 2 else None
        moved = live[2:]
        plan = {f: [] for f in self.files}
        for i, cv in enumerate(moved):
            plan[self.files[i % self.n_files]].append(cv)
        self.move_out_of_mm(moved, split)
        for name in self.files:
            self.write_message_file(name, plan[name], split)
        self.write_contacts()
        gen.app_layout_files = [MM_FILE] + self.files + [CONTACT_FILE]

    def move_out_of_mm(self, moved, split):
        conn = sqlite3.connect(os.path.join(self.out, MM_FILE), isolation_level=None)
        conn.execute("PRAGMA secure_delete=OFF")
        conn.execute("BEGIN")
        for cv in moved:
            live = [m for m in cv["msgs"] if not m["deleted"]]
            if cv is split and len(live) >= 2:
                cut = live[len(live) // 2]["mesLocalId"]
                conn.execute("DELETE FROM %s WHERE MesLocalID>=?" % cv["table"], (cut,))
                cv["splitAt"] = cut
            else:
                conn.execute("DROP TABLE %s" % cv["table"])
                cv["files"] = []
        conn.execute("COMMIT")
        conn.close()

    def write_message_file(self, name, convs, split):
        gen, rng = self.gen, self.rng
        path = os.path.join(self.out, name)
        conn = open_plain(path, self.page_size)
        gen.conn = conn
        # One conversation of this file is written and then cleared away whole.
        owner = gen.new_contact("friend")
        owner["remarkFields"] = None
        doomed = gen.new_conversation(owner)
        doomed["clock"] = self.ddl["clock"]
        doomed["meanGap"] = 3600.0
        doomed["files"] = [name]
        conn.execute("BEGIN")
        for cv in convs + [doomed]:
            self.create_tables(conn, cv, hello=rng.random() < 0.3)
        for cv in convs:
            cv["files"].append(name)
            rows = [m for m in cv["msgs"] if not m["deleted"]
                    and (cv is not split or m["mesLocalId"] >= cv.get("splitAt", 0))]
            for m in rows:
                m["file"] = name
            gen.insert_messages(cv, rows)
            insert_ext(conn, cv, rows)
        msgs = [gen.make_message(doomed) for _ in range(12)]
        for m in msgs:
            m["file"] = name
        gen.insert_messages(doomed, msgs)
        conn.execute("COMMIT")
        conn.execute("BEGIN")
        for cv in convs:
            for m in cv["msgs"]:
                if m["file"] == name and not m["deleted"] and rng.random() < 0.08:
                    conn.execute("DELETE FROM %s WHERE MesLocalID=?" % cv["table"], (m["mesLocalId"],))
                    mark_deleted(m)
        conn.execute("DROP TABLE %s" % doomed["table"])
        conn.execute("DROP TABLE %s" % ext_name(doomed))
        doomed["dropped"] = True
        for m in msgs:
            mark_deleted(m)
        conn.execute("COMMIT")
        conn.close()
        if self.wal and convs:
            self.wal_round(path, name, convs)
        gen.conn = None

    def wal_round(self, path, name, convs):
        gen = self.gen
        conn = start_wal(path)
        gen.conn = conn
        def round_():
            made = []
            conn.execute("BEGIN")
            for cv in convs:
                batch = [gen.make_message(cv, late=True) for _ in range(2)]
                gen.insert_messages(cv, batch)
                made += batch
            conn.execute("COMMIT")
            for m in made:
                m["file"], m["wal"] = name, True
            return made

        first = round_()
        conn.execute("BEGIN")
        for m in first[::2]:
            conn.execute("DELETE FROM %s WHERE MesLocalID=?" % m["table"], (m["mesLocalId"],))
            m["deleted"] = True
            m["textWhole"] = m["proven"] = True  # older frames of the log keep the row
        conn.execute("COMMIT")
        round_()
        close_keeping_wal(conn, path)

    def write_contacts(self):
        gen, rng = self.gen, self.rng
        path = os.path.join(self.out, CONTACT_FILE)
        conn = open_plain(path, self.page_size)
        contacts = [f for f in gen.friends + gen.case_friends]
        owner = {"usrName": gen.owner, "nickName": gen.owner_nick, "conRemark": None,
                 "shortPY": None, "type": 3, "headImgUrl": None, "headImgHDUrl": None}
        rows = []
        for f in contacts:
            f["file"] = CONTACT_FILE
            f["alias"] = ""
            nick_only = f["kind"] == "friend" and not f["conRemark"] and rng.random() < 0.3
            f["remarkFields"] = "nicknameOnly" if nick_only else "full"
            if f["conRemark"] and rng.random() < 0.5:
                f["_labels"] = ",".join(str(rng.randint(1, 30)) for _ in range(rng.randint(1, 3)))
            rows.append(self.contact_row(f, nick_only))
        rows.append(self.contact_row(owner, False))
        conn.execute("BEGIN")
        conn.execute(WCDB_FRIEND_DDL)
        conn.execute("CREATE TABLE MassSendContact(userName TEXT PRIMARY KEY, dbContactRemark BLOB)")
        conn.execute("CREATE TABLE QQContact(uin INTEGER PRIMARY KEY, dbContactRemark BLOB)")
        conn.executemany("INSERT INTO Friend(userName, type, imgStatus, encodeUserName, "
                         "dbContactRemark, dbContactHeadImage, dbContactChatRoom, dbContactOther) "
                         "VALUES (?,?,?,?,?,?,?,?)", rows)
        conn.execute("COMMIT")
        conn.execute("BEGIN")
        for f in contacts:
            if f["deleted"]:
                conn.execute("DELETE FROM Friend WHERE userName=?", (f["usrName"],))
        conn.execute("COMMIT")
        conn.close()
        for f in contacts:
            f.pop("_labels", None)
        if self.wal:
            conn = start_wal(path)
            late = gen.new_contact("friend", late=True)
            late.update(file=CONTACT_FILE, alias="", remarkFields="full", wal=True)
            conn.execute("INSERT INTO Friend(userName, type, imgStatus, encodeUserName, "
                         "dbContactRemark, dbContactHeadImage, dbContactChatRoom, dbContactOther) "
                         "VALUES (?,?,?,?,?,?,?,?)", self.contact_row(late, False))
            close_keeping_wal(conn, path)

    def create_tables(self, conn, cv, hello):
        conn.execute(self.ddl["chat"].format(t=cv["table"]))
        conn.execute(self.ddl["index"].format(t=cv["table"]))
        conn.execute(CHAT_EXT_DDL.format(t=ext_name(cv)))
        if hello:
            conn.execute(HELLO_DDL.format(t="Hello_" + cv["table"][len("Chat_"):]))

    def contact_row(self, f, nick_only):
        members = ";".join(f.get("members") or []) if f.get("kind") == "chatroom" else ""
        return (f["usrName"], f["type"], 1, "", remark_blob(self.gen, f, nick_only), head_blob(f),
                field(0x0A, members) if members else None,
                bytes(self.rng.randrange(256) for _ in range(self.rng.randint(0, 24))))


def ext_name(cv):
    return "ChatExt2_" + cv["table"][len("Chat_"):]


def insert_ext(conn, cv, rows):
    conn.executemany("INSERT INTO %s(MesLocalID, MsgSource, ExtFlag) VALUES (?,?,0)" % ext_name(cv),
                     [(m["mesLocalId"], "<msgsource><sequence_id>%d</sequence_id></msgsource>"
                       % (m["mesLocalId"] * 7919)) for m in rows])


def mark_deleted(m):
    m["deleted"] = True
    m["overwrittenLikely"] = None
    m["textWhole"] = None
    m["proven"] = None
