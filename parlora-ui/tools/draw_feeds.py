#!/usr/bin/python3
"""Draws the call screen's two mock video feeds: small looping GIFs.

Run by hand: `tools/draw_feeds.py assets/feeds`. The remote feed is a figure
on a teal backdrop whose light sweeps across; the self feed a smaller figure
on slate that nods. Codes stay 8 bits wide (a clear code every 100 pixels),
so the encoder needs no variable-width LZW.
"""
import struct
import sys

W, H, FRAMES = 96, 72, 8


def lzw_8bit(pixels):
    out = bytearray()
    for i, p in enumerate(pixels):
        if i % 100 == 0:
            out.append(128)  # clear
        out.append(p)
    out.append(129)  # end
    blocks = bytearray([7])
    for i in range(0, len(out), 255):
        chunk = out[i:i + 255]
        blocks.append(len(chunk))
        blocks += chunk
    blocks.append(0)
    return bytes(blocks)


def gif(frames, palette):
    pal = bytearray()
    for c in palette:
        pal += bytes(c)
    pal += bytes(3 * (128 - len(palette)))
    data = bytearray(b"GIF89a" + struct.pack("<HHBBB", W, H, 0xF6, 0, 0) + pal)
    data += b"\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00"  # loop forever
    for f in frames:
        data += b"\x21\xf9\x04\x04" + struct.pack("<H", 12) + b"\x00\x00"  # 120 ms a frame
        data += b"\x2c" + struct.pack("<HHHHB", 0, 0, W, H, 0) + lzw_8bit(f)
    data += b"\x3b"
    return bytes(data)


def figure(frame, back, light, body, head_dx, head_dy, scale):
    px = []
    cx, cy = W // 2, H // 2
    band = (frame * W) // FRAMES
    for y in range(H):
        for x in range(W):
            c = back
            if abs(x - band) < 10:
                c = light
            hx, hy = x - (cx + head_dx), y - (cy - 10 * scale + head_dy)
            if hx * hx + hy * hy <= (11 * scale) ** 2:
                c = body
            bx, by = x - cx, y - (H + 8 * scale)
            if bx * bx / (30 * scale) ** 2 + by * by / (30 * scale) ** 2 <= 1:
                c = body
            px.append(c)
    return px


def main():
    out = sys.argv[1]
    remote = [figure(f, 0, 1, 2, 0, 0, 1.0) for f in range(FRAMES)]
    nods = [0, 1, 2, 3, 2, 1, 0, -1]
    own = [figure(f, 0, 1, 2, 0, nods[f], 0.8) for f in range(FRAMES)]
    with open(f"{out}/mock-remote-feed.gif", "wb") as fh:
        fh.write(gif(remote, [(18, 140, 126), (37, 211, 102), (236, 229, 221)]))
    with open(f"{out}/mock-self-feed.gif", "wb") as fh:
        fh.write(gif(own, [(51, 65, 85), (100, 116, 139), (253, 186, 116)]))


if __name__ == "__main__":
    main()
