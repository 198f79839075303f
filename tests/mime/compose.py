"""Composes test messages with Python's email package (policy SMTP: CR LF line ends) for the MIME
decoding tests. For each case it writes <case>.eml, <case>.text (the expected message text) and
<case>.<k> (the expected bytes of attachment k), checks that Python itself reads the expected bytes
back, and prints "case <case> <number of attachments> <name of attachment 0> ..." on stdout.

Usage: compose.py <output folder>
"""
import email
import email.policy
import os
import random
import sys
from email.message import EmailMessage

random.seed(20260512)
# str.splitlines() breaks at these as well as at CR and LF: the generator would turn them into line
# ends in 8bit, binary and quoted-printable bodies, so those bodies leave them out.
LINE_BREAKERS = set(b"\r\n\x0b\x0c\x1c\x1d\x1e")


def every_byte():
    data = bytes(range(256)) * 3 + bytes(random.getrandbits(8) for _ in range(4000))
    return data + b"\r\n\x00=\r\n="


def lines_of(choices, count=60):
    out = bytearray()
    for _ in range(count):
        out += bytes(random.choice(choices) for _ in range(random.randint(0, 150)))
        out += b"\r\n"
    return bytes(out)


ASCII = [c for c in range(32, 127)] + [9]
EIGHT_BIT = [c for c in range(256) if c not in LINE_BREAKERS]
TEXT = "Gr\u00fc\u00dfe aus K\u00f6ln: na\u00efve caf\u00e9 = 100 \u20ac\r\nline two\r\n"
ASCII_TEXT = "Plain text, line one.\r\nLine two: = signs and tabs\there.\r\n"

# Attachment bytes each transfer encoding carries unchanged through Python's generator.
ATTACHMENTS = {
    "base64": every_byte(),
    "quoted-printable": lines_of(EIGHT_BIT) + b"trailing blank \r\nends with =",
    "7bit": lines_of(ASCII),
    "8bit": lines_of(EIGHT_BIT),
    "binary": lines_of(EIGHT_BIT) + b"\x00\xff no line end",
}


def write(folder, name, message, text, attachments):
    data = message.as_bytes(policy=email.policy.SMTP)
    with open(os.path.join(folder, name + ".eml"), "wb") as f:
        f.write(data)
    # Python reads its own message back to the same bytes, so they are the expected ones. The text is
    # taken as Python decodes it: its base64 text encoder writes LF line ends.
    parsed = email.message_from_bytes(data, policy=email.policy.SMTP)
    if text:
        decoded = next(p for p in parsed.walk() if p.get_content_type() == "text/plain").get_payload(decode=True)
        assert decoded.replace(b"\r\n", b"\n") == text.replace(b"\r\n", b"\n"), name
        text = decoded
    with open(os.path.join(folder, name + ".text"), "wb") as f:
        f.write(text)
    found = [p for p in parsed.walk() if p.get_filename()]
    assert len(found) == len(attachments), name
    for index, ((filename, expected), part) in enumerate(zip(attachments, found)):
        assert part.get_payload(decode=True) == expected, (name, filename)
        with open(os.path.join(folder, "%s.%d" % (name, index)), "wb") as f:
            f.write(expected)
    print("case", name, len(attachments), *[filename for filename, _ in attachments])


def base_message():
    message = EmailMessage()
    message["From"] = "Ann Example <ann@example.org>"
    message["To"] = "bob@example.org"
    message["Subject"] = "composed"
    return message


def main(folder):
    for cte, data in ATTACHMENTS.items():
        # Text in the same transfer encoding (7bit text for 7bit; 8bit text for binary, which
        # Python does not offer for text), then the attachment, then a second, base64 one.
        message = base_message()
        text_cte = {"binary": "8bit"}.get(cte, cte)
        text = ASCII_TEXT if cte == "7bit" else TEXT
        message.set_content(text, charset="utf-8", cte=text_cte)
        filename = "data-%s.bin" % cte
        message.add_attachment(data, maintype="application", subtype="octet-stream", filename=filename,
                               cte=cte)
        extra = bytes(random.getrandbits(8) for _ in range(777))
        message.add_attachment(extra, maintype="image", subtype="png", filename="extra.png")
        write(folder, "mixed-" + cte, message, text.encode("utf-8"), [(filename, data), ("extra.png", extra)])

    # Text and HTML alternatives before an attachment: the plain text is the message text.
    message = base_message()
    message.set_content(TEXT, charset="utf-8", cte="quoted-printable")
    message.add_alternative("<p>" + TEXT + "</p>", subtype="html", charset="utf-8", cte="base64")
    message.add_attachment(ATTACHMENTS["base64"], maintype="application", subtype="pdf", filename="doc.pdf")
    write(folder, "alternative", message, TEXT.encode("utf-8"), [("doc.pdf", ATTACHMENTS["base64"])])

    # A message that is a file and nothing else.
    message = base_message()
    message.set_content(ATTACHMENTS["base64"], maintype="application", subtype="zip", filename="only.zip")
    write(folder, "single", message, b"", [("only.zip", ATTACHMENTS["base64"])])


if __name__ == "__main__":
    main(sys.argv[1])
