#!/usr/bin/python3
"""Draws the four wallpaper tiles (leaves and random shapes, light and dark)
as seamless SVG tiles and renders them to PNG with rsvg-convert.

Usage: draw_patterns.py <output folder>
The PNGs are kept in the sources; run this again only to change the drawing.
"""
import math
import random
import subprocess
import sys

SIZE = 400  # pixels; the page draws the tile at 200 CSS pixels


def wrap(shape_at, x, y):
    # Draw a shape near an edge a second time on the other side, so the tile
    # repeats without seams.
    out = []
    for dx in (-SIZE, 0, SIZE):
        for dy in (-SIZE, 0, SIZE):
            if -60 < x + dx < SIZE + 60 and -60 < y + dy < SIZE + 60:
                out.append(shape_at(x + dx, y + dy))
    return "".join(out)


def leaf(colour):
    def at(x, y, angle, scale):
        return (f'<g transform="translate({x:.1f} {y:.1f}) rotate({angle:.1f}) scale({scale:.2f})">'
                f'<path d="M0 -22C14 -12 14 12 0 22C-14 12 -14 -12 0 -22z" fill="none" stroke="{colour}" stroke-width="2.4"/>'
                f'<path d="M0 -18V18M0 -4L7 -10M0 6L-7 0" fill="none" stroke="{colour}" stroke-width="1.6"/></g>')
    return at


def random_shape(colour, rng):
    kind = rng.choice(["circle", "square", "triangle", "ring", "cross"])
    def at(x, y, angle, scale):
        body = {
            "circle": f'<circle r="7" fill="{colour}"/>',
            "square": f'<rect x="-7" y="-7" width="14" height="14" rx="2" fill="{colour}"/>',
            "triangle": f'<path d="M0 -9L8 6H-8z" fill="{colour}"/>',
            "ring": f'<circle r="8" fill="none" stroke="{colour}" stroke-width="3"/>',
            "cross": f'<path d="M-8 0H8M0 -8V8" stroke="{colour}" stroke-width="3" stroke-linecap="round"/>',
        }[kind]
        return f'<g transform="translate({x:.1f} {y:.1f}) rotate({angle:.1f}) scale({scale:.2f})">{body}</g>'
    return at


def tile(kind, colour, seed):
    rng = random.Random(seed)
    parts = []
    # A jittered grid keeps the shapes apart.
    cells = 6
    step = SIZE / cells
    for i in range(cells):
        for j in range(cells):
            x = (i + 0.5) * step + rng.uniform(-step / 4, step / 4)
            y = (j + 0.5) * step + rng.uniform(-step / 4, step / 4)
            angle = rng.uniform(0, 360)
            scale = rng.uniform(0.8, 1.3)
            draw = leaf(colour) if kind == "leaves" else random_shape(colour, rng)
            parts.append(wrap(lambda px, py: draw(px, py, angle, scale), x, y))
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{SIZE}" height="{SIZE}" '
            f'viewBox="0 0 {SIZE} {SIZE}">{"".join(parts)}</svg>')


def main():
    if len(sys.argv) != 2:
        raise SystemExit(__doc__)
    folder = sys.argv[1]
    for name, kind, colour, seed in [
        ("light-leaves", "leaves", "#1f4d3f", 11),
        ("dark-leaves", "leaves", "#cfe8dc", 11),
        ("light-random", "random", "#23343d", 29),
        ("dark-random", "random", "#dbe6ea", 29),
    ]:
        svg = tile(kind, colour, seed)
        subprocess.run(["rsvg-convert", "-o", f"{folder}/{name}.png"], input=svg.encode(), check=True)


if __name__ == "__main__":
    main()
