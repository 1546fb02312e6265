#!/usr/bin/env python3
"""Prints the expected value of hash_test's CounterCarriesIntoItsHighWord.

BLAKE2b's compression function F written from RFC 7693 (3.2) apart from the C++ code, checked
against hashlib on ordinary messages first, then run from 256 bytes below the wrap of the byte
counter's low word: two blocks, then a last one of 5 bytes.
"""
import hashlib

MASK = (1 << 64) - 1
IV = [0x6A09E667F3BCC908, 0xBB67AE8584CAA73B, 0x3C6EF372FE94F82B, 0xA54FF53A5F1D36F1,
      0x510E527FADE682D1, 0x9B05688C2B3E6C1F, 0x1F83D9ABFB41BD6B, 0x5BE0CD19137E2179]
SIGMA = [
    [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15],
    [14, 10, 4, 8, 9, 15, 13, 6, 1, 12, 0, 2, 11, 7, 5, 3],
    [11, 8, 12, 0, 5, 2, 15, 13, 10, 14, 3, 6, 7, 1, 9, 4],
    [7, 9, 3, 1, 13, 12, 11, 14, 2, 6, 5, 10, 4, 0, 15, 8],
    [9, 0, 5, 7, 2, 4, 10, 15, 14, 1, 11, 12, 6, 8, 3, 13],
    [2, 12, 6, 10, 0, 11, 8, 3, 4, 13, 7, 5, 15, 14, 1, 9],
    [12, 5, 1, 15, 14, 13, 4, 10, 0, 7, 6, 3, 9, 2, 8, 11],
    [13, 11, 7, 14, 12, 1, 3, 9, 5, 0, 15, 4, 8, 6, 2, 10],
    [6, 15, 14, 9, 11, 3, 0, 8, 12, 2, 13, 7, 1, 4, 10, 5],
    [10, 2, 8, 4, 7, 6, 1, 5, 15, 11, 9, 14, 3, 12, 13, 0],
]
# The words each G mixes: the four columns, then the four diagonals.
STEPS = [(0, 4, 8, 12), (1, 5, 9, 13), (2, 6, 10, 14), (3, 7, 11, 15),
         (0, 5, 10, 15), (1, 6, 11, 12), (2, 7, 8, 13), (3, 4, 9, 14)]


def rotr(x, n):
    return ((x >> n) | (x << (64 - n))) & MASK


def mix(v, a, b, c, d, x, y):
    v[a] = (v[a] + v[b] + x) & MASK
    v[d] = rotr(v[d] ^ v[a], 32)
    v[c] = (v[c] + v[d]) & MASK
    v[b] = rotr(v[b] ^ v[c], 24)
    v[a] = (v[a] + v[b] + y) & MASK
    v[d] = rotr(v[d] ^ v[a], 16)
    v[c] = (v[c] + v[d]) & MASK
    v[b] = rotr(v[b] ^ v[c], 63)


def compress(h, block, t, last):
    """F: the chain value after one 128-byte block; t is the 128-bit byte count."""
    m = [int.from_bytes(block[8 * i:8 * i + 8], "little") for i in range(16)]
    v = h + IV
    v[12] ^= t & MASK
    v[13] ^= t >> 64
    if last:
        v[14] ^= MASK
    for r in range(12):
        s = SIGMA[r % 10]
        for i, (a, b, c, d) in enumerate(STEPS):
            mix(v, a, b, c, d, m[s[2 * i]], m[s[2 * i + 1]])
    return [h[i] ^ v[i] ^ v[i + 8] for i in range(8)]


def blake2b_512(message):
    h = IV[:]
    h[0] ^= 0x01010040
    blocks = [message[i:i + 128] for i in range(0, len(message), 128)] or [b""]
    t = 0
    for i, block in enumerate(blocks):
        t += len(block)
        h = compress(h, block.ljust(128, b"\0"), t, i == len(blocks) - 1)
    return b"".join(x.to_bytes(8, "little") for x in h)


for n in (0, 3, 127, 128, 129, 300):
    sample = bytes((i * 7 + 3) & 255 for i in range(n))
    assert blake2b_512(sample) == hashlib.blake2b(sample).digest(), n

data = bytes((i * 13 + 1) & 255 for i in range(384))
h, t = IV[:], (1 << 64) - 256
for start, size, last in ((0, 128, False), (128, 128, False), (256, 5, True)):
    t += size
    h = compress(h, data[start:start + 128], t, last)
print("counter: low 0x%x, high 0x%x" % (t & MASK, t >> 64))
print(", ".join("0x%016x" % x for x in h))
