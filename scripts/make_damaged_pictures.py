#!/usr/bin/env python3
"""Makes the damaged pictures of tests/obr/data/damaged: BMP files built here, JPEG files cut and
patched from the fixtures of tests/obr/data/pictures, DDS files from hand-built headers. The
results are kept in the tree (the tests do not need this script); expected.txt beside them is
written by hand and reviewed, not by this script. Run it again after changing it."""
import os
import struct

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
pictures = os.path.join(root, "tests", "obr", "data", "pictures")
out = os.path.join(root, "tests", "obr", "data", "damaged")
os.makedirs(out, exist_ok=True)


def write(name, data):
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)


# BMP ----------------------------------------------------------------------------------------

def bmp(width, height, bits, colours=0, offset=None, info_size=40, type_=b"BM"):
    """A bottom-up BMP of a simple pattern; 8-bit ones carry a palette of `colours` (0: 256)."""
    palette = b""
    if bits == 8:
        n = colours if 0 < colours <= 256 else 256
        palette = b"".join(bytes((i, 255 - i, i // 2, 0)) for i in range(n))
    stride = (width * bits // 8 + 3) & ~3
    rows = b""
    for y in range(height):
        row = bytes((x * 7 + y * 13) & 0xFF for x in range(width * bits // 8))
        rows += row + b"\0" * (stride - len(row))
    if offset is None:
        offset = 14 + info_size + len(palette)
    info = struct.pack("<IiiHHIIiiII", info_size, width, height, 1, bits, 0, len(rows), 2835, 2835,
                       colours, 0)
    info += b"\0" * (info_size - len(info)) if info_size > len(info) else b""
    body = info[:max(info_size, 40)] + palette
    size = 14 + len(body) + len(rows)
    return type_ + struct.pack("<IHHI", size, 0, 0, offset) + body + rows


good24 = bmp(5, 3, 24)
good8 = bmp(5, 3, 8, colours=16)
write("bmp-empty.bmp", b"")
write("bmp-cut-header.bmp", good24[:30])
write("bmp-cut-palette.bmp", good8[:54 + 16 * 2])
write("bmp-cut-pixels.bmp", good24[:len(good24) - 20])
write("bmp-cut-last-byte.bmp", good8[:-1])
write("bmp-not-a-bmp.bmp", b"GIF89a" + good24[6:])
write("bmp-header-size-12.bmp", bmp(5, 3, 24, info_size=12)[:54] + good24[54:])
write("bmp-offset-past-end.bmp", bmp(5, 3, 24, offset=len(good24)))
write("bmp-offset-huge.bmp", bmp(5, 3, 24, offset=0xFFFFFFF0))
write("bmp-huge.bmp", bmp(1, 1, 24)[:18] + struct.pack("<ii", 100000, 100000) + good24[26:])
write("bmp-huge-in-bounds.bmp", bmp(1, 1, 24)[:18] + struct.pack("<ii", 32768, 16384) + good24[26:])
write("bmp-negative-width.bmp", bmp(1, 1, 24)[:18] + struct.pack("<i", -5) + good24[22:])
write("bmp-colours-lie.bmp", bmp(5, 3, 8, colours=1000))
write("bmp-colours-negative.bmp", bmp(5, 3, 8, colours=0xFFFFFFFF))

# JPEG ---------------------------------------------------------------------------------------

with open(os.path.join(pictures, "colour.jpg"), "rb") as f:
    colour = f.read()
with open(os.path.join(pictures, "progressive.jpg"), "rb") as f:
    progressive = f.read()


def segment(data, marker):
    """Offset and length (marker included) of the first segment of that marker."""
    i = 2
    while i + 4 <= len(data):
        assert data[i] == 0xFF
        m = data[i + 1]
        n = struct.unpack(">H", data[i + 2:i + 4])[0]
        if m == marker:
            return i, n + 2
        if m == 0xDA:
            break
        i += 2 + n
    raise ValueError("no marker %x" % marker)


sof, sof_len = segment(colour, 0xC0)
sos, _ = segment(colour, 0xDA)
dqt, _ = segment(colour, 0xDB)


def with_size(data, width, height):
    at, _ = segment(data, 0xC0)
    return data[:at + 5] + struct.pack(">HH", height, width) + data[at + 9:]


write("jpeg-empty.jpg", b"")
write("jpeg-not-a-jpeg.jpg", b"hello, this is no JPEG file")
write("jpeg-only-soi.jpg", colour[:2])
write("jpeg-cut-header.jpg", colour[:dqt + 30])
write("jpeg-cut-before-scan.jpg", colour[:sos])
write("jpeg-cut-mid-scan.jpg", colour[:sos + (len(colour) - sos) // 2])
write("progressive-cut-mid-scan.jpg", progressive[:len(progressive) * 2 // 3])
write("jpeg-huge.jpg", with_size(colour, 65000, 65000))
write("jpeg-too-many-pixels.jpg", with_size(colour, 16384, 8193))
write("jpeg-zero-width.jpg", with_size(colour, 0, 13))
# A segment length running past the end of the file.
write("jpeg-lying-segment.jpg", colour[:dqt + 2] + b"\xff\xf0" + colour[dqt + 4:])
# A second frame header after the scan: the library fails in jpeg_finish_decompress, after the
# pixel buffer was allocated and all rows were decoded.
write("jpeg-second-frame.jpg", colour[:-2] + colour[sof:sof + sof_len] + b"\xff\xd9")
# The last scan of the progressive picture (a refinement of the luminance's AC bits) repeated to
# 600 scans: refused when the 501st begins, before the rest is read.
last_scan = progressive.rindex(b"\xff\xda")
write("jpeg-too-many-scans.jpg",
      progressive[:-2] + progressive[last_scan:-2] * (600 - progressive.count(b"\xff\xda")) + b"\xff\xd9")

# DDS ----------------------------------------------------------------------------------------

DDSD_CAPS, DDSD_HEIGHT, DDSD_WIDTH, DDSD_PIXELFORMAT = 0x1, 0x2, 0x4, 0x1000
DDSD_MIPMAPCOUNT, DDSD_LINEARSIZE, DDSD_PITCH = 0x20000, 0x80000, 0x8
DDPF_FOURCC, DDPF_RGB, DDPF_ALPHAPIXELS = 0x4, 0x40, 0x1
DDSCAPS_TEXTURE, DDSCAPS_COMPLEX, DDSCAPS_MIPMAP = 0x1000, 0x8, 0x400000
DDSCAPS2_CUBEMAP_ALL = 0x200 | 0xFC00


def dds(width, height, fourcc=None, levels=1, caps2=0, header_size=124, magic=b"DDS ", data=None):
    flags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT
    if levels > 1:
        flags |= DDSD_MIPMAPCOUNT
    if fourcc:
        flags |= DDSD_LINEARSIZE
        pitch = max(1, (width + 3) // 4) * 8 * max(1, (height + 3) // 4)
        pf = struct.pack("<II4sIIIII", 32, DDPF_FOURCC, fourcc, 0, 0, 0, 0, 0)
        size = pitch
    else:
        flags |= DDSD_PITCH
        pitch = width * 4
        pf = struct.pack("<II4sIIIII", 32, DDPF_RGB | DDPF_ALPHAPIXELS, b"\0" * 4, 32, 0xFF0000,
                         0xFF00, 0xFF, 0xFF000000)
        size = pitch * height
    caps = DDSCAPS_TEXTURE | (DDSCAPS_COMPLEX | DDSCAPS_MIPMAP if levels > 1 else 0)
    if caps2:
        caps |= DDSCAPS_COMPLEX
    header = struct.pack("<IIIIIII", header_size, flags, height, width, pitch, 0, levels)
    header += b"\0" * 44 + pf + struct.pack("<IIII", caps, caps2, 0, 0) + b"\0" * 4
    assert len(header) == 124
    if data is None:
        data = bytes(i & 0xFF for i in range(size * (6 if caps2 else 1)))
    return magic + header + data


good_dds = dds(8, 8, b"DXT1")
write("dds-empty.bmp.dds", b"")
write("dds-not-a-dds.bmp.dds", b"BM" + good_dds[2:])
write("dds-cut-header.bmp.dds", good_dds[:60])
write("dds-header-size.bmp.dds", dds(8, 8, b"DXT1", header_size=100))
write("dds-cut-pixels.bmp.dds", good_dds[:-8])
write("dds-huge.bmp.dds", dds(100000, 100000, data=b"\0" * 64))
write("dds-lying-size.bmp.dds", dds(16384, 16384, data=b"\0" * 64))
write("dds-levels-beyond-chain.bmp.dds", dds(4, 4, levels=9))
write("dds-bad-fourcc.bmp.dds", dds(8, 8, b"ABCD"))
write("dds-dx10.bmp.dds", dds(8, 8, b"DX10", data=b"\0" * 20 + b"\0" * 32))
write("dds-cube.bmp.dds", dds(4, 4, caps2=DDSCAPS2_CUBEMAP_ALL))

for name in sorted(os.listdir(out)):
    if name != "expected.txt":
        print("%8d %s" % (os.path.getsize(os.path.join(out, name)), name))
