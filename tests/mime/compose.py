"""Composes test messages with Python's email package (policy SMTP: CR LF line ends) for the MIME
decoding tests. For each case it writes <case>.eml, <case>.text (the expected message text) and
<case>.<k> (the expected bytes of attachment k), checks that Python itself reads the expected bytes
back, and prints "case <case> <number of attachments> <name of attachment 0> ..." on stdout.

With "other" after the folder it writes instead the messages that the test compares with Python's
reading of them (oracle.py): multipart types other than mixed and alternative, bodies cut before their
closing boundary, base64 with characters outside the alphabet, file names in RFC 2231 form. For each
it prints "other <case> <hex of the name of attachment 0> ..." (the names the decoder must list).

Usage: compose.py <output folder> [other]
"""
import email
import email.policy
import os
import random
import sys
from email.message import EmailMessage
from email.mime.application import MIMEApplication
from email.mime.message import MIMEMessage
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText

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


def write_other(folder, name, data, names):
    with open(os.path.join(folder, name + ".eml"), "wb") as f:
        f.write(data)
    print("other", name, *[n.encode("utf-8").hex() for n in names])


def as_bytes(message):
    return message.as_bytes(policy=email.policy.SMTP)


def embedded(subject):
    inner = EmailMessage()
    inner["From"] = "carl@example.org"
    inner["Subject"] = subject
    inner.set_content("embedded " + subject + "\r\n")
    return inner


def other(folder):
    png = bytes(random.getrandbits(8) for _ in range(900))
    signature = b"-----BEGIN PGP SIGNATURE-----\r\n\r\niQEzBAEBCAAdFiEE\r\n-----END PGP SIGNATURE-----\r\n"

    # multipart/related: the HTML text and the image it shows.
    message = base_message()
    message.set_content("<p>" + TEXT + "<img src=cid:logo></p>", subtype="html", charset="utf-8",
                        cte="quoted-printable")
    message.add_related(png, maintype="image", subtype="png", cid="<logo>", filename="logo.png")
    write_other(folder, "related", as_bytes(message), ["logo.png"])

    # multipart/signed: the signed text and its signature.
    message = MIMEMultipart("signed", protocol="application/pgp-signature", micalg="pgp-sha256")
    message["Subject"] = "composed"
    message.attach(MIMEText(ASCII_TEXT, "plain", "us-ascii"))
    part = MIMEApplication(signature, "pgp-signature", name="signature.asc")
    part.add_header("Content-Disposition", "attachment", filename="signature.asc")
    message.attach(part)
    write_other(folder, "signed", as_bytes(message), ["signature.asc"])

    # multipart/report: the notice, the delivery status and the returned message.
    message = MIMEMultipart("report", report_type="delivery-status")
    message["Subject"] = "composed"
    message.attach(MIMEText("Your message could not be delivered.\r\n", "plain", "us-ascii"))
    message.attach(email.message_from_string(
        "Content-Type: message/delivery-status\n\nReporting-MTA: dns; mx.example.org\n\n"
        "Final-Recipient: rfc822; bob@example.org\nAction: failed\nStatus: 5.1.1\n"))
    message.attach(MIMEMessage(embedded("returned")))
    write_other(folder, "report", as_bytes(message), ["Undefined Message.eml"])

    # multipart/digest of two messages.
    message = MIMEMultipart("digest")
    message["Subject"] = "composed"
    message.attach(MIMEMessage(embedded("first")))
    message.attach(MIMEMessage(embedded("second")))
    write_other(folder, "digest", as_bytes(message), ["Undefined Message.eml"] * 2)

    # File names that only RFC 2231 can carry: one value, and one long enough for continuations.
    short = "na\u00efve r\u00e9sum\u00e9.pdf"
    long = "report " + "\u00e9t\u00e9 " * 12 + "final.bin"
    message = base_message()
    message.set_content(TEXT, charset="utf-8", cte="base64")
    message.add_attachment(png, maintype="application", subtype="pdf", filename=short)
    message.add_attachment(ATTACHMENTS["8bit"], maintype="application", subtype="octet-stream",
                           filename=long, cte="8bit")
    data = as_bytes(message)
    assert b"filename*=utf-8''" in data and b"filename*0*=utf-8''" in data
    write_other(folder, "rfc2231", data, [short, long])

    # Cut before the closing boundary line, and cut in the middle of the last attachment (after a
    # whole base64 line): the last part runs to the end of the file.
    message = base_message()
    message.set_content(TEXT, charset="utf-8", cte="quoted-printable")
    message.add_attachment(ATTACHMENTS["binary"], maintype="application", subtype="octet-stream",
                           filename="first.bin", cte="binary")
    message.add_attachment(ATTACHMENTS["base64"], maintype="application", subtype="pdf", filename="last.pdf")
    data = as_bytes(message)
    closing = data.rindex(b"\r\n--" + message.get_boundary().encode() + b"--")
    write_other(folder, "cut-closing", data[:closing + 2], ["first.bin", "last.pdf"])
    write_other(folder, "cut-body", data[:data.index(b"\r\n", closing - 1000) + 2], ["first.bin", "last.pdf"])

    # Base64 lines indented by a tab, with stray characters outside the alphabet.
    message = base_message()
    message.set_content(TEXT, charset="utf-8", cte="base64")
    message.add_attachment(ATTACHMENTS["base64"], maintype="application", subtype="pdf", filename="doc.pdf")
    data = as_bytes(message)
    head, body = data.split(b"filename=\"doc.pdf\"\r\nMIME-Version: 1.0\r\n\r\n")
    lines = body.split(b"\r\n")
    end = lines.index(b"")
    lines[:end] = [b"\t" + line[:20] + b"!*\x01" + line[20:] + b" \t" for line in lines[:end]]
    data = head + b"filename=\"doc.pdf\"\r\nMIME-Version: 1.0\r\n\r\n" + b"\r\n".join(lines)
    assert email.message_from_bytes(data).get_payload()[1].get_payload(decode=True) == ATTACHMENTS["base64"]
    write_other(folder, "base64-stray", data, ["doc.pdf"])


if __name__ == "__main__":
    if sys.argv[2:] == ["other"]:
        other(sys.argv[1])
    else:
        main(sys.argv[1])
