# pattern_png.py PLAIN.ppm OUT.png: the plain 16-bit PPM's numbers as a
# 16-bit PNG, exactly (oiiotool goes through floats and moves some by one).
import sys

import numpy as np
import OpenImageIO as oiio

words = [w for line in open(sys.argv[1]) if not line.startswith("#") for w in line.split()]
width, height, maxval = (int(w) for w in words[1:4])
assert words[0] == "P3" and maxval == 65535
values = np.array([int(w) for w in words[4:4 + width * height * 3]], np.uint16).reshape(height, width, 3)
out = oiio.ImageOutput.create(sys.argv[2])
ok = out.open(sys.argv[2], oiio.ImageSpec(width, height, 3, "uint16")) and out.write_image(values) and out.close()
sys.exit(0 if ok else 1)
