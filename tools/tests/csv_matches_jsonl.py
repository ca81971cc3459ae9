#!/usr/bin/env python3
"""Reads a result list in CSV with a real CSV reader and compares it with the
same list as JSON lines (mirvel --format jsonl): the header, then per row the
caption, name, old and new lines, date, the alternatives one per line, the
reasons to check joined by " / ", and the record's code (empty where the rows
name none).

usage: csv_matches_jsonl.py FILE.csv cp932|utf-8 FILE.jsonl
Exit status 0 when they match; 1 with the first difference otherwise."""

import csv
import io
import json
import sys

HEADER = ["行", "名称", "旧 住所１", "旧 住所２", "旧 住所３",
          "新 住所１", "新 住所２", "新 住所３", "日付", "候補", "要確認", "顧客コード"]


def records_end_with_crlf(text):
    quoted = False
    for i, c in enumerate(text):
        if c == '"':
            quoted = not quoted
        elif c == "\n" and not quoted and (i == 0 or text[i - 1] != "\r"):
            return False
    return text.endswith("\r\n")


def main():
    csv_path, encoding, jsonl_path = sys.argv[1:4]
    with open(csv_path, "rb") as f:
        raw = f.read()
    if encoding == "utf-8":
        if not raw.startswith(b"\xef\xbb\xbf"):
            sys.exit("no byte-order mark")
        text = raw[3:].decode("utf-8")
    else:
        text = raw.decode("cp932")
    if not records_end_with_crlf(text):
        sys.exit("records do not end with CR LF")
    rows = list(csv.reader(io.StringIO(text, newline=""), strict=True))
    with open(jsonl_path, encoding="utf-8") as f:
        expected = [HEADER] + [
            [r["row"], r["name"], *r["old"], *r["new"], r["date"], "\n".join(r["alternatives"]),
             " / ".join(c["text"] for c in r["check"]), r.get("code", "")]
            for r in map(json.loads, f)]
    if rows != expected:
        for i, (got, want) in enumerate(zip(rows, expected)):
            if got != want:
                sys.exit(f"row {i}: {got!r} != {want!r}")
        sys.exit(f"{len(rows)} rows, expected {len(expected)}")


main()
