"""Prints how Python's email package (policy default, whose header parser reads RFC 822 comments)
reads the MIME fields of header blocks: one block per argument (hex), one line per block:

    <type> <boundary> <name> <transfer encoding>

each in hex, or - when the block does not give it: the type of Content-Type in lower case, its
boundary parameter, the filename parameter of Content-Disposition or else the name parameter of
Content-Type, and the Content-Transfer-Encoding in lower case.

Usage: fields.py <hex of a header block>...
"""
import email
import email.policy
import sys


def hexed(text):
    return text.encode("utf-8", "surrogateescape").hex() if text else "-"


def read(block):
    message = email.message_from_bytes(block + b"\r\n", policy=email.policy.default)
    kind = message.get("content-type")
    disposition = message.get("content-disposition")
    encoding = message.get("content-transfer-encoding")
    types = dict(kind.params) if kind is not None else {}
    name = (dict(disposition.params) if disposition is not None else {}).get("filename") or types.get("name")
    return " ".join([hexed(kind.content_type if kind is not None else None), hexed(types.get("boundary")),
                     hexed(name), hexed(encoding.cte if encoding is not None else None)])


if __name__ == "__main__":
    for argument in sys.argv[1:]:
        print(read(bytes.fromhex(argument)))
