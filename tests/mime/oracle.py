"""Oracle for the MIME decoding tests: reads messages with Python's email package (policy default:
email.message_from_bytes, get_filename, get_payload(decode=True)) and prints the parts in the order
and grouping that Quillet's decoder gives them (see mailnet/mime_decode_mail.h):

    message <file name>
    result <"ok">
    text <hex of the decoded message text, or ->
    part <B (text part) | A (attachment)> <hex of the content type> <hex of the name> <hex of the
         decoded bytes, or - for containers>

Python parses and decodes; only the decoder's own rules are applied here, each a deliberate one:
- grouping: the leading unnamed parts are the text; a leading alternative gives its own leading
  unnamed parts as the text, and the rest of it comes first among the attachments; every multipart
  type but alternative is split as mixed; a multipart without a boundary is not split (its body is its
  text, or an attachment's data, less the line end that belongs to the boundary after it, which Python
  keeps in such a part);
- names: the filename or name parameter, else the description, else "Undefined Message.eml" for an
  embedded message, cut to the last path element ('\\' and '/' both separate, "." and ".." skipped);
- a backslash in a quoted name that escapes neither a quote nor a backslash is kept (mail programs
  write Windows paths so), where the default policy drops it as an RFC 5322 quoted-pair: for such a
  name the oracle takes the name as the compat32 policy reads it, which keeps it (for ASCII names:
  compat32 garbles 8-bit bytes, so generate.py writes bare backslashes before ASCII names only).

With --leaves, each message's lines end with every leaf part that Python finds anywhere in its tree
(inside embedded messages too), in tree order:

    leaf <hex of the content type> <hex of the name, or -> <hex of the decoded bytes, or =>

Usage: oracle.py [--leaves] <message file>...
"""
import email
import email.policy
import sys

MIXED, ALTERNATIVE, RFC822 = "multipart/mixed", "multipart/alternative", "message/rfc822"


def hexed(data):
    return data.hex() if data else ""


def raw_type(part):
    # The decoder keeps the type as written (less blanks and comments) and compares it without regard
    # to case; Python's header parser reads it so (get_content_type keeps a comment after it).
    value = part.get("content-type")
    if value is None:
        return part.get_default_type()  # message/rfc822 in a digest
    kind = value.content_type if str(value).split(";")[0].strip() else ""
    return kind or "text/plain"


def split_kind(part):
    """The type by which the decoder splits and sorts: every multipart type but alternative is mixed."""
    kind = raw_type(part)
    if kind.startswith("multipart/") and kind != ALTERNATIVE:
        return MIXED
    return kind


def is_container(part):
    return part.is_multipart() or raw_type(part).startswith("message/")


def last_path_element(name):
    for element in reversed(name.replace("\\", "/").split("/")):
        if element not in ("", ".", ".."):
            return element
    return ""


def compat32_twin(part):
    """`part`'s Content-Type and Content-Disposition as the compat32 policy reads them."""
    fields = "".join("%s: %s\r\n" % (key, value) for key, value in part.raw_items()
                     if key.lower() in ("content-type", "content-disposition"))
    return email.message_from_bytes((fields + "\r\n").encode("utf-8", "surrogateescape"),
                                    policy=email.policy.compat32)


def name_of(part):
    name = part.get_filename() or part.get_param("name")
    # compat32's reading of the same parameter (get_filename falls back to Content-Type's name).
    twin = compat32_twin(part)
    if part.get_param("filename", header="content-disposition") is not None:
        kept = twin.get_param("filename", header="content-disposition")
    else:
        kept = twin.get_filename() or twin.get_param("name")
    # compat32 reads 8-bit bytes, encoded words and comments badly: it serves for plain ASCII names
    # that differ from the default policy's reading of the same parameter by their backslashes alone.
    if isinstance(kept, str) and "\\" in kept and "=?" not in kept and kept.isascii() and \
            kept.replace("\\", "") == str(name or "").replace("\\", ""):
        name = kept
    if not name:
        name = part.get("content-description")
    if not name and raw_type(part) == RFC822:
        name = "Undefined Message.eml"
    return last_path_element(str(name)) if name else ""


def data_of(part, nested=False):
    if is_container(part):
        return None
    data = part.get_payload(decode=True) or b""
    # A part of a multipart type without a boundary keeps, in Python's reading, the line end before
    # the boundary line that ends it; the decoder leaves it to the boundary, as for any other part
    # (RFC 2046).
    if nested and raw_type(part).startswith("multipart/") and data.endswith(b"\r\n"):
        data = data[:-2]
    return data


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
            first = parts[0]
            first_kind = split_kind(first)
            if first_kind == ALTERNATIVE and first.is_multipart():
                # The alternative's text joins the text; the rest of it comes first among the
                # attachments.
                inner_text, inner_rest = split(parts.pop(0))
                text.extend(inner_text)
                parts[0:0] = inner_rest
                break
            if first_kind in (RFC822, MIXED, ALTERNATIVE) or name_of(first):
                break
            text.append(parts.pop(0))
    return text, parts


def raw_body(data, depth):
    """The undecoded body of the message (depth 0) or of the message it wraps (depth 1)."""
    for _ in range(depth + 1):
        data = data[data.index(b"\r\n\r\n") + 4:]
    return data


def read(path):
    with open(path, "rb") as f:
        data = f.read()
    # From bytes: a binary file object would turn CR LF into LF on the way in.
    message = email.message_from_bytes(data, policy=email.policy.default)
    depth = 0
    if raw_type(message) == RFC822 and message.is_multipart():
        message = message.get_payload(0)
        depth = 1
    text, attachments = split(message)
    lines = ["result ok"]
    # The message text: the first text/plain or text/html text part; a message without text parts
    # gives its own decoded body unless it was split as multipart/mixed, is an embedded message or a
    # named file.
    body = b""
    if text:
        body = next((data_of(p, True) for p in text if raw_type(p) in ("text/plain", "text/html")), b"")
    elif (split_kind(message) == MIXED and message.is_multipart()) or split_kind(message) == RFC822 or \
            (attachments and attachments[0] is message):
        body = b""
    elif message.is_multipart():
        body = raw_body(data, depth)
    else:
        body = data_of(message)
    lines.append("text " + (hexed(body) or "="))
    for kind, parts in (("B", text), ("A", attachments)):
        for part in parts:
            data = data_of(part, part is not message)
            lines.append(" ".join(["part", kind, hexed(raw_type(part).encode()) or "-",
                                   hexed(name_of(part).encode("utf-8", "surrogateescape")) or "-",
                                   "-" if data is None else (hexed(data) or "=")]))
    return lines


def leaves(path):
    with open(path, "rb") as f:
        data = f.read()
    message = email.message_from_bytes(data, policy=email.policy.default)
    return ["leaf %s %s %s" % (hexed(raw_type(part).encode()),
                               hexed(name_of(part).encode("utf-8", "surrogateescape")) or "-",
                               hexed(part.get_payload(decode=True)) or "=")
            for part in message.walk() if not part.is_multipart()]


def main(args):
    with_leaves = args[:1] == ["--leaves"]
    for path in args[1:] if with_leaves else args:
        print("message", path.rsplit("/", 1)[-1])
        print("\n".join(read(path) + (leaves(path) if with_leaves else [])))


if __name__ == "__main__":
    main(sys.argv[1:])
