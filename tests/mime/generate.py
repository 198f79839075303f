"""Writes seeded random messages for the differential test of Quillet's decoder against Python's
email package (generated_test.cpp compares both readings through oracle.py).

The messages are written by hand, not by Python's generator, so that they carry what mail programs
send and Python's generator never writes: nested multiparts, boundaries of 1 to 70 characters
(quoted, unquoted, after a blank, one the prefix of another, holding blanks and "(),:?"), every
transfer encoding, folded header fields, file names in every form (plain, escaped quotes and
backslashes, Windows and Unix paths, paths ending in separators or dot elements, nothing but a path,
RFC 2231 with continuations, percent-encoded or quoted, RFC 2047 encoded words in Q and B in several
charsets, an unknown one and one with a language among them, alone or with plain text around them,
raw UTF-8), RFC 822 comments in Content-Type and Content-Disposition, text lines that begin like a
boundary without being one, and multiparts without a boundary.

With "trees", it writes part trees as mail programs nest them instead, three and four levels of
containers deep (multipart/mixed, alternative, related and digest, message/rfc822, a digest's
messages with and without a type of their own; HTML mail as a plain text and a related branch with the
HTML version and its images in an alternative, with attachments beside it), with named and unnamed
leaves (text, inline images with a Content-ID, files).

Usage: generate.py <folder> <seed> <count> [trees]; writes <folder>/gen-NNNN.eml, or tree-NNNN.eml.
"""
import base64
import os
import random
import sys
import urllib.parse

NAMES = ["report.pdf", "data 2024.csv", "a;b=c.txt", "r\u00e9sum\u00e9.pdf", "Gr\u00fc\u00dfe aus K\u00f6ln.txt",
         "\u65e5\u672c\u8a9e\u306e\u8cc7\u6599.doc", "\u041e\u0442\u0447\u0451\u0442.xls", "caf\u00e9 & cr\u00e8me.odt",
         "\u6570\u636e.bin", "x" * 90 + ".log", "naive\u00ef.tar.gz"]
# Charsets for encoded words, with the names each can carry (Python and iconv agree on these).
CHARSETS = [("utf-8", None), ("UTF-8", None), ("iso-8859-1", "latin-1"), ("windows-1252", "cp1252"),
            ("koi8-r", "koi8-r"), ("shift_jis", "shift_jis"), ("euc-jp", "euc-jp"), ("iso-2022-jp", "iso-2022-jp"),
            ("gb2312", "gb2312"), ("utf-8*en", None)]
# A charset nobody knows, carrying UTF-8 bytes: both read them as they are.
UNKNOWN_CHARSET = ("x-unknown-charset", None)
TEXT_CHARSETS = ["us-ascii", "utf-8", "iso-8859-1"]
ENCODINGS = ["7bit", "8bit", "binary", "base64", "quoted-printable"]
# Bytes that some line splitters take for line ends: kept out of bodies that are not base64.
LINE_BREAKERS = set(b"\r\n\x0b\x0c\x1c\x1d\x1e\x85")
TOKEN = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789'+_-.=/"
BCHARS = TOKEN + "(),:? "


class Writer:
    def __init__(self, rng):
        self.rng = rng
        self.used = set()

    def choice(self, items):
        return self.rng.choice(items)

    def chance(self, p):
        return self.rng.random() < p

    # --- boundaries ---------------------------------------------------------------------------
    def boundary(self, ancestors):
        r = self.rng
        parent = ancestors[-1] if ancestors else None
        # No boundary begins with another, but for those of the enclosing parts.
        while True:
            if parent and self.chance(0.25):
                b = parent + r.choice("XYZ0")  # a longer boundary that begins with the parent's
            else:
                length = r.choice([1, 2, 3, 4, 5, r.randint(6, 30), r.randint(31, 70)])
                # Mostly letters and digits; at times any character RFC 2046 allows (blanks and
                # "(),:?" among them, which must be quoted), but a blank last.
                alphabet = BCHARS if self.chance(0.25) else TOKEN[:62]
                b = "".join(r.choice(alphabet) for _ in range(length - 1)) + r.choice(TOKEN[:62])
                if length > 5 and self.chance(0.3):
                    b = b[:2] + r.choice("=_-.+") + b[3:]
            if not any(u.startswith(b) or (b.startswith(u) and u not in ancestors) for u in self.used):
                self.used.add(b)
                return b

    def boundary_param(self, b):
        # "'" is a token character, but Python's default policy reads an unquoted value holding one
        # as RFC 2231's charset'language'value (boundary=a'b'c is "c" to it, boundary=a'b nothing):
        # such a boundary is quoted here, and Quillet reads it as written either way.
        plain = all(c in TOKEN and c not in "=/'" for c in b)
        form = self.rng.randint(0, 2) if plain else 1 + self.rng.randint(0, 1)
        return ["boundary=" + b, 'boundary="' + b + '"', 'boundary= "' + b + '"'][form]

    # --- names --------------------------------------------------------------------------------
    def quoted(self, text):
        return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'

    def encoded_words(self, name):
        for _ in range(10):
            charset, codec = self.choice(CHARSETS) if self.chance(0.9) else UNKNOWN_CHARSET
            try:
                data = name.encode(codec or "utf-8")
            except UnicodeEncodeError:
                continue
            if codec and data.decode(codec) != name:
                continue
            break
        else:
            charset, data = "utf-8", name.encode()
        # Stateful charsets must end every word back in ASCII: one word for the whole name.
        pieces = [data] if charset == "iso-2022-jp" else self.split_bytes(data, name, codec)
        words = []
        for piece in pieces:
            if self.chance(0.5):
                words.append("=?%s?%s?%s?=" % (charset, self.choice("bB"), base64.b64encode(piece).decode()))
            else:
                q = "".join(chr(c) if chr(c).isascii() and chr(c).isalnum() else "_" if c == 32 else "=%02X" % c
                            for c in piece)
                words.append("=?%s?%s?%s?=" % (charset, self.choice("qQ"), q))
        return self.choice([" ", "\r\n "]).join(words)

    def split_bytes(self, data, name, codec):
        # Split between characters, or, in UTF-8, anywhere (inside a multi-byte character too, as mail
        # programs cut long names; Python decodes each word to surrogates that the oracle's
        # surrogateescape joins again, where other charsets come out of Python as their raw bytes).
        if len(name) < 4 or self.chance(0.5):
            return [data]
        if codec is None and self.chance(0.5):
            cut = self.rng.randint(1, len(data) - 1)
            return [data[:cut], data[cut:]]
        cut = self.rng.randint(1, len(name) - 1)
        return [name[:cut].encode(codec or "utf-8"), name[cut:].encode(codec or "utf-8")]

    def name_parameter(self, key, name):
        """The parameter `key` (name or filename) carrying `name` in one of the forms mail programs
        write."""
        r = self.rng
        form = r.randint(0, 12)
        if form == 0:
            return key + '="' + name + '"'  # raw UTF-8 in a quoted string
        if form == 1:
            return key + "*=utf-8''" + urllib.parse.quote(name, safe="")
        if form == 2:
            encoded = urllib.parse.quote(name, safe="")
            cut = max(1, len(encoded) // 2)
            while "%" in encoded[cut - 2:cut]:
                cut += 1
            return "%s*0*=utf-8''%s;\r\n\t%s*1*=%s" % (key, encoded[:cut], key, encoded[cut:])
        if form in (3, 4, 5):
            words = self.encoded_words(name)
            if form == 5:
                # Encoded words with plain text around them, with or without a blank between.
                words = self.choice(["", "Copy of ", "v2 "]) + words + self.choice([".bak", " final.txt", ""])
            return key + "=" + self.quoted(words)
        if form == 10:
            # RFC 2231 sections written as quoted strings, the first one at times percent-encoded.
            cut = r.randint(1, max(1, len(name) - 1))
            head, tail = name[:cut], name[cut:] + self.choice(["", ";v2.txt", " (1).txt"])
            if head.isascii() and self.chance(0.5):
                first = "%s*0=%s" % (key, self.quoted(head))
            else:
                first = "%s*0*=utf-8''%s" % (key, urllib.parse.quote(head, safe=""))
            if not tail.isascii():
                return first + ";\r\n\t%s*1*=%s" % (key, urllib.parse.quote(tail, safe=""))
            return first + ";\r\n\t%s*1=%s" % (key, self.quoted(tail))
        if form == 11:
            # A path that ends in separators or dot elements; at times nothing but a path.
            if self.chance(0.2):
                return key + "=" + self.quoted(self.choice(["/", "../..", "./", "C:\\", "dir/.."]))
            return key + "=" + self.quoted(self.choice(["", "dir/", "C:\\tmp\\"]) + name +
                                           self.choice(["/", "\\", "/.", "/..", "//"]))
        if form == 12:
            return key + "=" + self.quoted(name)  # plain, escapes where needed
        if form == 6:
            # Backslashes escaped, as RFC 5322 wants them.
            return key + "=" + self.quoted(self.choice(["C:\\Users\\ann\\", "\\\\server\\share\\"]) + name)
        if form == 7:
            # Backslashes bare, as many mail programs write Windows paths (before an ASCII name: see
            # oracle.py).
            name = name if name.isascii() else "report.pdf"
            return key + '="' + self.choice(["C:\\Users\\ann\\", "..\\..\\"]) + name + '"'
        if form == 8:
            return key + "=" + self.quoted(self.choice(["/home/ann/", "../../etc/", "./"]) + name)
        return key + "=" + self.quoted(name[:3] + self.choice(['"', "\\", '\\"']) + name[3:])

    # --- bodies -------------------------------------------------------------------------------
    def content(self, encoding, text):
        r = self.rng
        lines = []
        for _ in range(r.randint(0, 12)):
            if encoding == "7bit" or text:
                alphabet = [c for c in range(32, 127)] + [9]
            else:
                alphabet = [c for c in range(1 if encoding == "8bit" else 0, 256) if c not in LINE_BREAKERS]
            line = bytes(r.choice(alphabet) for _ in range(r.randint(0, 120)))
            if line.startswith(b"-") or self.chance(0.1):
                line = b"--" + self.choice(sorted(self.used) or ["x"]).encode() + self.choice([b"x", b" y", b"-", b"--z"])
            lines.append(line)
        data = b"\r\n".join(lines)
        if text and self.chance(0.3):
            data += "\r\nGr\u00fc\u00dfe \u20ac".encode("utf-8")
        if encoding == "base64" and not text:
            data = bytes(r.getrandbits(8) for _ in range(r.randint(0, 3000)))
        if self.chance(0.5):
            data += b"\r\n"
        return data

    def encode(self, data, encoding):
        if encoding == "base64":
            lines = base64.b64encode(data).decode()
            return "\r\n".join(lines[i:i + 76] for i in range(0, len(lines), 76)).encode() + b"\r\n"
        if encoding != "quoted-printable":
            return data
        out, line = [], ""
        i = 0
        while i < len(data):
            c = data[i]
            if data[i:i + 2] == b"\r\n":
                out.append(line + "\r\n")
                line = ""
                i += 2
                continue
            hard_end = i + 1 == len(data) or data[i + 1:i + 3] == b"\r\n"
            if 33 <= c <= 126 and c != 61 or (c in (9, 32) and not hard_end):
                piece = chr(c)
            else:
                piece = "=%02X" % c
            if len(line) + len(piece) > 75:
                out.append(line + "=\r\n")
                line = ""
            line += piece
            i += 1
        return ("".join(out) + line).encode()

    # --- header fields ------------------------------------------------------------------------
    def field(self, name, first, params):
        """A header field, its parameters folded at random, with RFC 822 comments at times where blanks
        may stand: after the type, before and after a parameter, around its "=". Not where Python reads
        them otherwise than its own header parser: after multipart/digest (its parser then misses the
        digest and its default type), in RFC 2231 parameters (it drops or misdecodes them), next to a
        value holding a backslash (oracle.py reads such a name with the compat32 policy, which reads
        no comments)."""
        text = name + ": " + first + (self.spare() if first != DIGEST else "")
        for param in params:
            if "\\" not in param and "*" not in param.partition("=")[0]:
                key, _, value = param.partition("=")
                param = self.spare() + key + self.spare() + "=" + self.spare() + value + self.spare()
            text += ";" + self.choice([" ", "\r\n\t", "\r\n "]) + param
        return text.encode("utf-8") + b"\r\n"

    def spare(self):
        """Nothing, mostly; at times a comment, nested or with a quoted pair or separators in it, with
        or without blanks around it."""
        if not self.chance(0.08):
            return ""
        inner = self.choice(["c", "a note", "nested (one (two))", "quoted \\) pair", "x;y=z", '"q"'])
        return self.choice(["", " ", "\r\n "]) + "(" + inner + ")" + self.choice(["", " "])

    def cte(self, encoding):
        return b"Content-Transfer-Encoding: " + self.choice([encoding, encoding.upper()]).encode() + b"\r\n"

    # --- parts --------------------------------------------------------------------------------
    def leaf(self, named):
        encoding = self.choice(ENCODINGS)
        if not named:
            kind = self.choice(["text/plain", "text/html"])
            data = self.content(encoding, True)
            header = self.field("Content-Type", kind, ["charset=" + self.choice(TEXT_CHARSETS)])
            return header + self.cte(encoding) + b"\r\n" + self.encode(data, encoding)
        kind = self.choice(["application/octet-stream", "application/pdf", "image/png", "text/plain"])
        name = self.choice(NAMES)
        where = self.rng.randint(0, 2)
        header = self.field("Content-Type", kind, [self.name_parameter("name", name)] if where != 1 else [])
        if where != 0:
            # The same name in both fields when both give one: which field wins is no question here.
            header += self.field("Content-Disposition", self.choice(["attachment", "inline"]),
                                 [self.name_parameter("filename", name)])
        data = self.content(encoding, False)
        return header + self.cte(encoding) + b"\r\n" + self.encode(data, encoding)

    def embedded(self):
        inner = b"From: carl@example.org\r\nSubject: inner\r\n\r\nembedded text\r\n"
        return b"Content-Type: message/rfc822\r\n\r\n" + inner

    def multipart(self, depth, ancestors):
        r = self.rng
        if self.chance(0.06):
            # No boundary parameter: the body is the text.
            kind = self.choice(["multipart/mixed", "multipart/alternative", "multipart/related"])
            return self.field("Content-Type", kind, []) + b"\r\n" + self.content("7bit", True) + b"\r\n"
        b = self.boundary(ancestors)
        kind = self.choice(["multipart/mixed", "multipart/mixed", "multipart/alternative", "multipart/related"])
        parts = []
        for index in range(r.randint(1, 4)):
            pick = r.random()
            if depth < 3 and pick < 0.2:
                parts.append(self.multipart(depth + 1, ancestors + [b]))
            elif pick < 0.25:
                parts.append(self.embedded())
            else:
                parts.append(self.leaf(named=index > 0 and self.chance(0.8)))
        return self.multipart_of(kind, b, parts)

    def message(self):
        pick = self.rng.random()
        if pick < 0.1:
            return HEAD + self.leaf(named=False)
        if pick < 0.2:
            return HEAD + self.leaf(named=True)
        return HEAD + self.multipart(0, [])

    # --- trees --------------------------------------------------------------------------------
    def tree(self, depth):
        """A message whose deepest branch holds `depth` levels of containers."""
        if self.chance(0.35):
            return HEAD + self.html_mail(depth, [])
        return HEAD + self.container(self.kind(MULTIPARTS, depth), depth, [], True)

    def html_mail(self, depth, ancestors):
        """multipart/mixed holding an alternative (a text, then a related branch with the HTML
        version and its images, one of them a subtree when there are levels to spare) and the
        attachments; at times the alternative alone."""
        mixed = self.boundary(ancestors) if self.chance(0.8) else None
        inner = ancestors + [mixed] if mixed else ancestors
        alternative = self.boundary(inner)
        related = self.boundary(inner + [alternative])
        levels = depth - (3 if mixed else 2)
        branch = [self.text_leaf("text/html")] + [self.inline_image() for _ in range(self.rng.randint(0, 2))]
        if levels > 0:
            spot = self.rng.randint(1, len(branch))
            branch.insert(spot, self.container(self.kind(CONTAINERS, levels), levels, inner + [alternative, related],
                                               True))
        parts = [self.text_leaf("text/plain"), self.multipart_of("multipart/related", related, branch)]
        if self.chance(0.3):
            parts.append(self.tree_leaf())
        text = self.multipart_of("multipart/alternative", alternative, parts)
        if not mixed:
            return text
        return self.multipart_of("multipart/mixed", mixed,
                                 [text] + [self.tree_leaf(named=True) for _ in range(self.rng.randint(1, 3))])

    def container(self, kind, depth, ancestors, reach, typed=True):
        """A part of `kind` (header and body) whose deepest branch holds `depth` levels of containers,
        itself the first (at most `depth` when not `reach`). `typed`: an embedded message says its
        type (a digest's messages need not)."""
        if kind == RFC822:
            header = b"Content-Type: message/rfc822\r\n" if typed else b""
            if typed and self.chance(0.3):
                header += self.field("Content-Disposition", "attachment", ['filename="forwarded.eml"'])
            return header + b"\r\n" + self.embedded_message(depth - 1, ancestors, reach)
        b = self.boundary(ancestors)
        count = self.rng.randint(1, 4)
        deep = self.rng.randrange(count) if reach and depth > 1 else -1
        parts = []
        for index in range(count):
            nested = index == deep or (depth > 1 and self.chance(0.3))
            levels = depth - 1 if index == deep else self.rng.randint(1, max(1, depth - 1))
            if kind == DIGEST and (nested or self.chance(0.8)):
                # A digest holds messages, mostly without a Content-Type field of their own.
                parts.append(self.container(RFC822, levels if nested else 1, ancestors + [b], index == deep,
                                            typed=self.chance(0.4)))
            elif nested:
                parts.append(self.container(self.kind(CONTAINERS, levels), levels, ancestors + [b], index == deep))
            else:
                parts.append(self.tree_leaf())
        return self.multipart_of(kind, b, parts)

    def embedded_message(self, depth, ancestors, reach):
        head = b"From: carl@example.org\r\nSubject: inner\r\nMIME-Version: 1.0\r\n"
        if depth > 0 and (reach or self.chance(0.5)):
            return head + self.container(self.kind(MULTIPARTS, depth), depth, ancestors, reach)
        return head + self.tree_leaf()

    def kind(self, kinds, depth):
        """A container type that fits in `depth` levels: a digest's messages are a level of their own."""
        return self.choice([k for k in kinds if depth > 1 or k != DIGEST])

    def multipart_of(self, kind, b, parts):
        """A multipart part of `kind` with boundary `b` around `parts` (header and body each), at times
        with a preamble, padded boundary lines and an epilogue."""
        body = (b"preamble\r\n" if self.chance(0.5) else b"")
        for part in parts:
            body += b"--" + b.encode() + self.choice([b"", b" ", b"\t "]) + b"\r\n" + part + b"\r\n"
        body += b"--" + b.encode() + b"--\r\n" + (b"epilogue\r\n" if self.chance(0.3) else b"")
        return self.field("Content-Type", kind, [self.boundary_param(b)]) + b"\r\n" + body

    def tree_leaf(self, named=None):
        if named is None:
            named = self.chance(0.5)
        if not named and self.chance(0.2):
            return self.inline_image()
        return self.leaf(named)

    def text_leaf(self, kind):
        encoding = self.choice(ENCODINGS)
        header = self.field("Content-Type", kind, ["charset=" + self.choice(TEXT_CHARSETS)])
        return header + self.cte(encoding) + b"\r\n" + self.encode(self.content(encoding, True), encoding)

    def inline_image(self):
        """An image the HTML version shows by its Content-ID, named or not."""
        data = bytes(self.rng.getrandbits(8) for _ in range(self.rng.randint(0, 600)))
        params = [self.name_parameter("name", self.choice(NAMES))] if self.chance(0.5) else []
        return (self.field("Content-Type", "image/png", params) + b"Content-ID: <img%d@example.org>\r\n" %
                self.rng.randint(0, 999) + self.cte("base64") + b"\r\n" + self.encode(data, "base64"))


HEAD = (b"From: Ann Example <ann@example.org>\r\nTo: bob@example.org\r\nSubject: generated\r\n"
        b"Date: Tue, 12 May 2026 10:00:00 +0000\r\nMIME-Version: 1.0\r\n")
RFC822, DIGEST = "message/rfc822", "multipart/digest"
MULTIPARTS = ["multipart/mixed", "multipart/alternative", "multipart/related", DIGEST]
CONTAINERS = MULTIPARTS + [RFC822]


def main(folder, seed, count, kind="messages"):
    for index in range(count):
        writer = Writer(random.Random("%d-%d" % (seed, index)))
        if kind == "trees":
            name, data = "tree-%04d.eml" % index, writer.tree(3 + index % 2)
        else:
            name, data = "gen-%04d.eml" % index, writer.message()
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), *sys.argv[4:5])
