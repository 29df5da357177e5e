#!/usr/bin/env python3
"""Scores a kept recovery store against the truth the generators write.

Usage: score_store.py --truth TRUTH.json --store STORE.sqlite [--json]

A message of the truth is found when the store holds a row with its creation
time and its text byte for byte. Printed, in all and per database file:

  live       live messages of the truth / found among the store's live rows
  deleted    deleted messages of the truth; whole: those whose text bytes are all
             still in the file (the physical bound, where the truth knows it)
  recovered  deleted messages found among the store's carved rows (of whole)
  right      recovered and tied to their own conversation: the contact of that
             user name, or, where the owner is named nowhere in the files, one
             made-up contact standing for that conversation alone
  wrong      recovered and tied to another conversation
  untied     recovered without a conversation
  false      carved rows that are no message of the truth
  twice      deleted messages the store holds more than once
  proven     recovered messages whose tie the files still prove (where the truth
             knows it); p.right / p.untied: of those, tied right / left untied

The store is opened read-only.
"""
import argparse
import collections
import json
import sqlite3
import sys


def load_store(path):
    db = sqlite3.connect("file:" + path + "?mode=ro", uri=True)
    friends = {r[0]: (r[1], r[2], r[3]) for r in db.execute("SELECT rcFriendId, usrName, nickName, obtainWay FROM WC_Friend")}
    # The strongest tie of each message (as the exports read it).
    ties = {}
    for chat_id, friend_id, ratio in db.execute("SELECT rcChatId, rcFriendId, ratio FROM WC_Chatroom"):
        if chat_id not in ties or ratio > ties[chat_id][1]:
            ties[chat_id] = (friend_id, ratio)
    rows = collections.defaultdict(list)
    for chat_id, way, created, message in db.execute("SELECT rcChatId, obtainWay, createTime, message FROM WC_Chat"):
        rows[(created, message)].append((chat_id, way))
    db.close()
    return friends, ties, rows


def score(truth, friends, ties, rows):
    figures = collections.defaultdict(collections.Counter)
    conversations = {c["table"]: c for c in truth["conversations"]}
    # Made-up contacts without a user name are right only for one conversation.
    nameless_tables = collections.defaultdict(set)
    matched = set()
    found_deleted = []
    for m in truth["messages"]:
        hits = rows.get((m["createTime"], m["message"]), [])
        for chat_id, way in hits:
            matched.add(chat_id)
        if not m["deleted"]:
            continue
        carved = [chat_id for chat_id, way in hits if way == 2]
        for chat_id in carved:
            tie = ties.get(chat_id)
            if tie and friends[tie[0]][0] is None:
                nameless_tables[tie[0]].add(m["table"])
        found_deleted.append((m, carved))
    for m in truth["messages"]:
        for key in ("all", m.get("file", "MM.sqlite")):
            f = figures[key]
            if not m["deleted"]:
                f["live"] += 1
                hits = rows.get((m["createTime"], m["message"]), [])
                f["live found"] += any(way == 1 for _, way in hits)
    for m, carved in found_deleted:
        conversation = conversations[m["table"]]
        named_nowhere = conversation.get("ownerNamedInFile") is False
        for key in ("all", m.get("file", "MM.sqlite")):
            f = figures[key]
            f["deleted"] += 1
            whole = m.get("textWhole")
            if whole is not None:
                f["with bound"] += 1
                f["whole"] += bool(whole)
            if not carved:
                continue
            f["recovered"] += 1
            if whole:
                f["recovered of whole"] += 1
            if len(carved) > 1:
                f["twice"] += 1
            tie = ties.get(carved[0])
            proven = m.get("proven")
            if proven:
                f["proven"] += 1
            if tie is None:
                f["untied"] += 1
                if proven:
                    f["p.untied"] += 1
                continue
            usr_name = friends[tie[0]][0]
            if usr_name == m["usrName"] or (usr_name is None and named_nowhere and
                                             nameless_tables[tie[0]] == {m["table"]}):
                f["right"] += 1
                if proven:
                    f["p.right"] += 1
            else:
                f["wrong"] += 1
    for chat_list in rows.values():
        for chat_id, way in chat_list:
            if way == 2 and chat_id not in matched:
                figures["all"]["false"] += 1
    return figures


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--truth", required=True)
    parser.add_argument("--store", required=True)
    parser.add_argument("--json", action="store_true")
    args = parser.parse_args()
    with open(args.truth, encoding="utf-8") as f:
        truth = json.load(f)
    figures = score(truth, *load_store(args.store))
    if args.json:
        json.dump({k: dict(v) for k, v in figures.items()}, sys.stdout, ensure_ascii=False, indent=1)
        print()
        return
    columns = ["live", "live found", "deleted", "with bound", "whole", "recovered", "recovered of whole", "right",
               "wrong", "untied", "twice", "false", "proven", "p.right", "p.untied"]
    print("file".ljust(20) + "".join(c.rjust(10 if len(c) < 10 else len(c) + 1) for c in columns))
    for key in sorted(figures, key=lambda k: (k != "all", k)):
        print(key.ljust(20) + "".join(str(figures[key][c]).rjust(10 if len(c) < 10 else len(c) + 1) for c in columns))


if __name__ == "__main__":
    main()
