"""Draws the Kavri mark (a teal rounded square with a light "K") at the sizes
the programs need and writes icons/32x32.png, icons/128x128.png, icons/icon.png
(1024) and icons/icon.ico (16, 24, 32, 48, 64, 128 and 256 px, each stored as
PNG). Run again only when the mark changes; the outputs are committed."""

import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def sample(x: float, y: float):
    """The mark in unit coordinates (0..1); returns RGBA."""
    r = 180 / 1024
    cx = min(max(x, r), 1 - r)
    cy = min(max(y, r), 1 - r)
    if (x - cx) ** 2 + (y - cy) ** 2 > r * r:
        return (0, 0, 0, 0)
    t = (x + y) / 2
    color = (int(12 + 20 * t), int(70 + 60 * t), int(90 + 70 * t))
    X, Y = x * 1024, y * 1024
    stem = 300 <= X <= 400 and 240 <= Y <= 784
    d1 = abs((X - 400) - (512 - Y) * 0.9) < 55 and 240 <= Y <= 512 and X >= 380
    d2 = abs((X - 400) - (Y - 512) * 0.9) < 55 and 512 <= Y <= 784 and X >= 380
    if stem or d1 or d2:
        color = (236, 248, 246)
    return (*color, 255)


def render(size: int) -> bytes:
    ss = 4 if size <= 256 else 1
    rows = []
    for py in range(size):
        row = bytearray([0])
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(ss):
                for sx in range(ss):
                    r, g, b, a = sample((px + (sx + 0.5) / ss) / size, (py + (sy + 0.5) / ss) / size)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            n = ss * ss
            alpha = acc[3] / n
            if acc[3]:
                row += bytes([round(acc[0] / acc[3]), round(acc[1] / acc[3]), round(acc[2] / acc[3]), round(alpha)])
            else:
                row += b"\0\0\0\0"
        rows.append(bytes(row))
    return png(size, b"".join(rows))


def png(size: int, raw: bytes) -> bytes:
    def chunk(kind: bytes, data: bytes) -> bytes:
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def ico(images: dict) -> bytes:
    sizes = sorted(images)
    out = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    body = b""
    for s in sizes:
        data = images[s]
        dim = 0 if s >= 256 else s
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset + len(body))
        body += data
    return out + body


def main() -> None:
    images = {s: render(s) for s in (16, 24, 32, 48, 64, 128, 256)}
    with open(os.path.join(HERE, "icon.ico"), "wb") as f:
        f.write(ico(images))
    with open(os.path.join(HERE, "32x32.png"), "wb") as f:
        f.write(images[32])
    with open(os.path.join(HERE, "128x128.png"), "wb") as f:
        f.write(images[128])
    with open(os.path.join(HERE, "icon.png"), "wb") as f:
        f.write(render(1024))


if __name__ == "__main__":
    main()
