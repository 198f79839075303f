"""Oracle for the MIME decoding tests: reads a message with Python's email package and prints the
parts in the order and grouping that Quillet's decoder gives them (see mailnet/mime_decode_mail.h):

    result <"ok">
    text <hex of the decoded message text, or ->
    part <B (text part) | A (attachment)> <hex of the content type> <hex of the name> <hex of the
         decoded bytes, or - for containers>

Python parses and decodes; only the grouping rule is applied here (every multipart type but
alternative is split as mixed). Names follow the decoder's rule:
filename or name parameter, else the description, else "Undefined Message.eml" for an embedded
message, cut to the first piece free of \\ / : * ? " < > |.
"""
import email
import email.policy
import re
import sys

MIXED, ALTERNATIVE, RFC822 = "multipart/mixed", "multipart/alternative", "message/rfc822"


def hexed(data):
    return data.hex() if data else ""


def raw_type(part):
    # The decoder keeps the type as written and compares it without regard to case.
    value = part.get("content-type")
    if value is None:
        return "text/plain"
    return str(value).split(";")[0].strip().lower()


def split_kind(part):
    """The type by which the decoder splits and sorts: every multipart type but alternative is mixed."""
    kind = raw_type(part)
    if kind.startswith("multipart/") and kind != ALTERNATIVE:
        return MIXED
    return kind


def name_of(part):
    name = part.get_filename() or part.get_param("name") or part.get("content-description")
    if not name and raw_type(part) == RFC822:
        name = "Undefined Message.eml"
    if not name:
        return ""
    pieces = [p for p in re.split(r'[\\/:*?"<>|]+', str(name)) if p]
    return pieces[0] if pieces else ""


def data_of(part):
    if part.is_multipart() or raw_type(part).startswith("message/"):
        return None
    return part.get_payload(decode=True) or b""


def split(message):
    """(text parts, attachments) of a message as the decoder groups them."""
    kind = split_kind(message)
    if message.get_boundary() is not None and message.is_multipart():
        if kind not in (MIXED, ALTERNATIVE, RFC822):
            return [], []
        parts = list(message.get_payload())
    elif name_of(message):
        return [], [message]
    else:
        return [], []
    text = []
    if kind in (MIXED, ALTERNATIVE):
        while parts:
            first = split_kind(parts[0])
            if first in (RFC822, MIXED):
                break
            if first == ALTERNATIVE:
                text.extend(split(parts.pop(0))[0])
                break
            if name_of(parts[0]):
                break
            text.append(parts.pop(0))
    return text, parts


def raw_body(data, depth):
    """The undecoded body of the message (depth 0) or of the message it wraps (depth 1)."""
    for _ in range(depth + 1):
        data = data[data.index(b"\r\n\r\n") + 4:]
    return data


def main(path):
    with open(path, "rb") as f:
        data = f.read()
    # From bytes: a binary file object would turn CR LF into LF on the way in.
    message = email.message_from_bytes(data, policy=email.policy.compat32)
    depth = 0
    if raw_type(message) == RFC822 and message.is_multipart():
        message = message.get_payload(0)
        depth = 1
    text, attachments = split(message)
    print("result ok")
    # The message text: the first text/plain or text/html text part; a message without text parts
    # gives its own decoded body unless it is multipart/mixed, an embedded message or a named file.
    body = b""
    if text:
        body = next((data_of(p) for p in text if raw_type(p) in ("text/plain", "text/html")), b"")
    elif split_kind(message) in (MIXED, RFC822) or (attachments and attachments[0] is message):
        body = b""
    elif message.is_multipart():
        body = raw_body(data, depth)
    else:
        body = data_of(message)
    print("text", hexed(body) or "=")
    for kind, parts in (("B", text), ("A", attachments)):
        for part in parts:
            data = data_of(part)
            print("part", kind, hexed(raw_type(part).encode()) or "-", hexed(name_of(part).encode()) or "-",
                  "-" if data is None else (hexed(data) or "="))


if __name__ == "__main__":
    main(sys.argv[1])
