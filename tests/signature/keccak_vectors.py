"""Writes the Keccak-256 digests that tests/signature/keccak256_test.cpp checks, computed with an
independent implementation (pycryptodome; Debian's python3-pycryptodome).

Usage: keccak_vectors.py OUTPUT

One line per case: the length in bytes and the 64 upper-case hexadecimal digits of the digest of
that many bytes of the test content. The content is a 64-bit xorshift sequence written as
little-endian words: starting from x = 0x9E3779B97F4A7C15, each word is x after the step
x ^= x << 13, x ^= x >> 7, x ^= x << 17; the words are cut to the length. keccak256_test.cpp
builds the content by the same rule.
"""

import sys

try:
    from Cryptodome.Hash import keccak
except ImportError:
    sys.exit("keccak_vectors.py: needs pycryptodome (apt-get install python3-pycryptodome) "
             "for " + sys.executable)

MASK = (1 << 64) - 1
BLOCK = 136

# Every length up to a little over two blocks, then a whole number of blocks and a few MiB that
# end inside a block.
LENGTHS = list(range(0, 301)) + [BLOCK * 1000, 3 * 1024 * 1024 + 17]


def content(length):
    """Returns the first length bytes of the test content."""
    words = []
    x = 0x9E3779B97F4A7C15
    for _ in range((length + 7) // 8):
        x ^= (x << 13) & MASK
        x ^= x >> 7
        x ^= (x << 17) & MASK
        words.append(x.to_bytes(8, "little"))
    return b"".join(words)[:length]


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: keccak_vectors.py OUTPUT")
    longest = content(max(LENGTHS))
    with open(sys.argv[1], "w", encoding="ascii", newline="\n") as out:
        for length in LENGTHS:
            digest = keccak.new(digest_bits=256, data=longest[:length]).hexdigest().upper()
            out.write(f"{length} {digest}\n")


if __name__ == "__main__":
    main()
