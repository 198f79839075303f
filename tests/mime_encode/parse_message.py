"""Parses one message file with Python's email package and reports what a careful reader sees.

usage: parse_message.py MESSAGE OUTDIR

Writes the decoded payload of every leaf part to OUTDIR/part-<n> and prints one line per leaf part:
<n> TAB <content type> TAB <file name or -> TAB <number of defects>, preceded by one line
"message TAB <content type> TAB <defects of the message and its containers> TAB <date check>".
The date check is "ok" when email.utils.parsedate_to_datetime accepts the Date header, else the error.
"""
import email
import email.policy
import email.utils
import os
import sys


def main():
    path, outdir = sys.argv[1], sys.argv[2]
    # From bytes, not from the file object: reading a file as text would translate its line ends.
    with open(path, "rb") as f:
        msg = email.message_from_bytes(f.read(), policy=email.policy.default)
    try:
        email.utils.parsedate_to_datetime(str(msg["Date"]))
        date = "ok"
    except Exception as error:  # any refusal is reported, not raised
        date = "bad: %r" % (error,)
    container_defects = 0
    leaves = []
    for part in msg.walk():
        if part.is_multipart():
            container_defects += len(part.defects)
        else:
            leaves.append(part)
    if not msg.is_multipart():
        container_defects = 0
    print("message\t%s\t%d\t%s" % (msg.get_content_type(), container_defects, date))
    for n, part in enumerate(leaves):
        payload = part.get_payload(decode=True)
        with open(os.path.join(outdir, "part-%d" % n), "wb") as out:
            out.write(payload)
        print("%d\t%s\t%s\t%d" % (n, part.get_content_type(), part.get_filename() or "-", len(part.defects)))


main()
