#!/usr/bin/env python3
"""Prints every message of a rosbag2 .db3 file, read with Python's sqlite3 and decoded from its
CDR bytes here (not by the project's libraries); one line per message, as dump_recorded_mcap.mjs
prints them (types as "package/Type"):
  <topic> <type> <time ns> frame=<frame id> p=<x>,<y>,<z> q=<x>,<y>,<z>,<w>      (PoseStamped)
  <topic> <type> <time ns> enc=<encoding> <w>x<h> step=<step> be=<0|1> values=<v>,<v>,...   (Image)
Image values are the pixels of one-channel 16UC1 and 32FC1 images, otherwise the byte count.
Usage: dump_recorded_db3.py FILE.db3
"""
import sqlite3
import struct
import sys


class Cdr:
    """Plain CDR, little endian, after the 4-byte encapsulation header (alignment counts from there)."""

    def __init__(self, data):
        if data[:4] != b"\x00\x01\x00\x00":
            raise ValueError("not little-endian plain CDR: %r" % data[:4])
        self.data = data[4:]
        self.at = 0

    def take(self, fmt):
        size = struct.calcsize("<" + fmt)
        self.at = (self.at + size - 1) // size * size
        value = struct.unpack_from("<" + fmt, self.data, self.at)[0]
        self.at += size
        return value

    def string(self):
        length = self.take("I")
        text = self.data[self.at:self.at + length - 1].decode()
        self.at += length
        return text

    def header(self):
        self.take("i"), self.take("I")
        return self.string()


def number(value):
    # The shortest text that reads back as the same double, as JavaScript prints numbers.
    text = repr(float(value))
    return text[:-2] if text.endswith(".0") else text


def pose_stamped(cdr):
    frame = cdr.header()
    p = [cdr.take("d") for _ in range(3)]
    q = [cdr.take("d") for _ in range(4)]
    return "frame=%s p=%s q=%s" % (frame, ",".join(map(number, p)), ",".join(map(number, q)))


def image(cdr):
    cdr.header()
    height, width = cdr.take("I"), cdr.take("I")
    encoding = cdr.string()
    bigendian = cdr.take("B")
    step = cdr.take("I")
    size = cdr.take("I")
    data = cdr.data[cdr.at:cdr.at + size]
    order = ">" if bigendian else "<"
    if encoding == "16UC1":
        values = "values=" + ",".join(str(v) for v in struct.unpack("%s%dH" % (order, size // 2), data))
    elif encoding == "32FC1":
        values = "values=" + ",".join(number(v) for v in struct.unpack("%s%df" % (order, size // 4), data))
    else:
        values = "bytes=%d" % size
    return "enc=%s %dx%d step=%d be=%d %s" % (encoding, width, height, step, bigendian, values)


def main(path):
    db = sqlite3.connect("file:%s?mode=ro" % path, uri=True)
    topics = {row[0]: (row[1], row[2]) for row in db.execute("SELECT id, name, type FROM topics")}
    for topic_id, stamp, data in db.execute("SELECT topic_id, timestamp, data FROM messages ORDER BY timestamp, id"):
        name, kind = topics[topic_id]
        kind = kind.replace("/msg/", "/")
        text = "%s %s %d" % (name, kind, stamp)
        if kind == "geometry_msgs/PoseStamped":
            text += " " + pose_stamped(Cdr(data))
        elif kind == "sensor_msgs/Image":
            text += " " + image(Cdr(data))
        print(text)


if __name__ == "__main__":
    main(sys.argv[1])
