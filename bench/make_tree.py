#!/usr/bin/env python3
# Generates the source tree of bench/pack and bench/deploy: about SIZE MB
# (default 300) in 20,000 files per 300 MB, 7 in 10 of them source-like text
# (about 10 KB each, compressible but not trivially so) and the rest random
# bytes (about 27 KB each). Deterministic; marks a finished tree with .complete.
#
#   bench/make_tree.py DIR [SIZE_MB]
import os, random, sys

root = sys.argv[1]
size_mb = float(sys.argv[2]) if len(sys.argv) > 2 else 300
rng = random.Random(20240501)
words = [
    "".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 10)))
    for _ in range(5000)
]
lines = []
for _ in range(80000):
    indent = " " * (4 * rng.randint(0, 3))
    lines.append(indent + " ".join(rng.choice(words) for _ in range(rng.randint(3, 12))) + "\n")
pool = "".join(lines).encode()
files = int(20000 * size_mb / 300)
total = 0
for i in range(files):
    d = os.path.join(root, "pkg%02d" % (i % 40), "mod%03d" % (i % 500))
    os.makedirs(d, exist_ok=True)
    if i % 10 < 7:
        n = rng.randint(200, 20000)
        off = rng.randrange(0, len(pool) - n)
        data = pool[off:off + n]
        name = "file%06d.py" % i if files > 99999 else "file%05d.py" % i
    else:
        n = rng.randint(1000, 53000)
        data = rng.randbytes(n)
        name = "blob%06d.bin" % i if files > 99999 else "blob%05d.bin" % i
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)
    total += n
open(os.path.join(root, ".complete"), "w").close()
print("tree: %d files, %.1f MB" % (files, total / 1e6))
