#!/usr/bin/env python3
"""Writes small tiled, uncompressed YCbCr TIFF files with chroma subsampling (made for these tests).

    python3 make_ycbcr_tiles.py OUTDIR

Each file is 37 x 23 pixels in 16 x 16 tiles (partial tiles at the right and bottom edges), with
smooth luma, a luma edge and chroma that changes from block to block.
"""
import struct
import sys

W, H, T = 37, 23, 16


def tiff(subh, subv):
    across, down = (W + T - 1) // T, (H + T - 1) // T
    tiles = []
    for ty in range(down):
        for tx in range(across):
            out = bytearray()
            for by in range(T // subv):
                for bx in range(T // subh):
                    x0, y0 = tx * T + bx * subh, ty * T + by * subv
                    for j in range(subv):
                        for i in range(subh):
                            x, y = x0 + i, y0 + j
                            out.append((x * 6 + y * 3 + (60 if x > 20 else 0)) % 256)
                    out.append((64 + x0 * 4) % 256)       # Cb
                    out.append((200 - y0 * 5) % 256)      # Cr
            tiles.append(bytes(out))
    data = bytearray(b"II*\0\0\0\0\0")
    offsets = []
    for t in tiles:
        offsets.append(len(data))
        data += t
    bits_at = len(data)
    data += struct.pack("<3H", 8, 8, 8)
    offs_at = len(data)
    data += struct.pack("<%dI" % len(offsets), *offsets)
    counts_at = len(data)
    data += struct.pack("<%dI" % len(tiles), *[len(t) for t in tiles])
    if len(data) & 1:
        data += b"\0"
    entries = [
        (256, 3, 1, W), (257, 3, 1, H), (258, 3, 3, bits_at), (259, 3, 1, 1), (262, 3, 1, 6),
        (277, 3, 1, 3), (284, 3, 1, 1), (322, 3, 1, T), (323, 3, 1, T),
        (324, 4, len(tiles), offs_at), (325, 4, len(tiles), counts_at),
        (530, 3, 2, subh | subv << 16),
    ]
    struct.pack_into("<I", data, 4, len(data))
    data += struct.pack("<H", len(entries))
    for tag, typ, count, value in entries:
        if typ == 3 and count == 1:
            data += struct.pack("<HHIHH", tag, typ, count, value, 0)
        else:
            data += struct.pack("<HHII", tag, typ, count, value)
    data += struct.pack("<I", 0)
    return bytes(data)


if __name__ == "__main__":
    outdir = sys.argv[1]
    for subh, subv in ((2, 2), (2, 1), (4, 2)):
        with open("%s/ycbcr-tiled-%d%d.tif" % (outdir, subh, subv), "wb") as f:
            f.write(tiff(subh, subv))
