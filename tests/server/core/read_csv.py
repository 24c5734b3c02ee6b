# Reads a CSV file as a spreadsheet in a Russian locale would (';' between fields) and prints
# one line per row: each field as "x" and its UTF-8 bytes in hex, separated by blanks.
# The first line says whether the file starts with a UTF-8 byte-order mark.
import csv
import sys

with open(sys.argv[1], "rb") as f:
    raw = f.read()
print("bom", int(raw.startswith(b"\xef\xbb\xbf")))
with open(sys.argv[1], encoding="utf-8-sig", newline="") as f:
    for row in csv.reader(f, delimiter=";", strict=True):
        print(" ".join("x" + field.encode("utf-8").hex() for field in row))
