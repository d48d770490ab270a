#!/usr/bin/python3
"""squid's NTLM authenticator for the tests: it speaks squid's NTLM helper protocol on stdin and
stdout, answers every negotiate message with a well-formed challenge (domain OFFICE, a random
server challenge) and accepts every authenticate message that names a user, whatever its
responses: a stand-in for a domain controller, like squid's own fake helper, whose challenge
carries a target name offset that real NTLM clients refuse.

  YR <negotiate message>     ->  TT <challenge message>
  KK <authenticate message>  ->  AF DOMAIN\\user   (or "AF user" without a domain)
                                 NA <reason>       when it names no user (an anonymous one)
  anything else              ->  BH <reason>
Standard library only.
"""

import base64
import binascii
import os
import struct
import sys

SIGNATURE = b"NTLMSSP\0"
NEGOTIATE_UNICODE = 0x00000001


def challenge():
    """Returns a challenge message (type 2) with a target name and target information."""
    target = "OFFICE".encode("utf-16-le")
    info = b""
    for kind, text in ((2, "OFFICE"), (1, "PROXY")):
        value = text.encode("utf-16-le")
        info += struct.pack("<HH", kind, len(value)) + value
    info += struct.pack("<HH", 0, 0)
    # Unicode, request target, NTLM, always sign, target type domain, extended session
    # security, target info, version, 128-bit and 56-bit keys.
    flags = 0x1 | 0x4 | 0x200 | 0x8000 | 0x10000 | 0x80000 | 0x800000 | 0x2000000
    flags |= 0x20000000 | 0x80000000
    payload = 56
    message = SIGNATURE + struct.pack("<I", 2)
    message += struct.pack("<HHI", len(target), len(target), payload)
    message += struct.pack("<I", flags) + os.urandom(8) + b"\0" * 8
    message += struct.pack("<HHI", len(info), len(info), payload + len(target))
    message += bytes([6, 1, 0, 0, 0, 0, 0, 15])
    return message + target + info


def message_type(blob):
    """Returns the NTLM message type of blob, or 0 when it is no NTLM message."""
    if len(blob) < 12 or blob[:8] != SIGNATURE:
        return 0
    return struct.unpack_from("<I", blob, 8)[0]


def field(blob, offset, unicode):
    """Returns the text of the security buffer at offset of an authenticate message."""
    length, _, start = struct.unpack_from("<HHI", blob, offset)
    raw = blob[start:start + length]
    return raw.decode("utf-16-le" if unicode else "latin-1", "replace")


def answer(line):
    command, _, argument = line.strip().partition(" ")
    try:
        blob = base64.b64decode(argument, validate=True)
    except (binascii.Error, ValueError):
        return "BH not base64"
    if command == "YR":
        if message_type(blob) != 1:
            return "BH not a negotiate message"
        return "TT " + base64.b64encode(challenge()).decode()
    if command == "KK":
        if message_type(blob) != 3 or len(blob) < 64:
            return "BH not an authenticate message"
        unicode = bool(struct.unpack_from("<I", blob, 60)[0] & NEGOTIATE_UNICODE)
        domain = field(blob, 28, unicode)
        user = field(blob, 36, unicode)
        if not user:
            return "NA anonymous"
        return "AF " + (domain + "\\" + user if domain else user)
    return "BH unknown command"


def main():
    for line in sys.stdin:
        sys.stdout.write(answer(line) + "\n")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
