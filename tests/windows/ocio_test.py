# ocio_test.py WINE-RUN STATE FILTERHOST MODULE WORK-FOLDER
# The plug-in's curve in OpenColorIO's own tools, at the defaults and at
# other settings: `filterhost ocio`'s config passes ociocheck; every 10-bit
# code through it, held as code/1023 in a float EXR, is `filterhost apply`'s
# log2lin of the same codes in a DPX; the way back gives the codes, and
# linear values between them the plug-in's own lin2log; each LUT format of
# `filterhost curve --lut` through oiiotool's --ociofiletransform gives the
# same. Files are made and read with OpenImageIO's Python module.
import os
import subprocess
import sys

import numpy as np
import OpenImageIO as oiio

runner, state, filterhost, module, work = sys.argv[1:6]
os.makedirs(work, exist_ok=True)
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAILED:", what, file=sys.stderr)
    return condition


def run(*arguments):
    done = subprocess.run([str(a) for a in arguments], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    return done.returncode, done.stdout + done.stderr


def filterhost_run(*arguments):
    return run(runner, state, filterhost, *arguments)


def write_row(path, values, kind="float", bits=None):
    pixels = np.repeat(np.asarray(values)[None, :, None], 3, axis=2)
    layout = oiio.ImageSpec(len(values), 1, 3, kind)
    if bits:
        layout.attribute("oiio:BitsPerSample", bits)
    out = oiio.ImageOutput.create(path)
    assert out and out.open(path, layout), oiio.geterror()
    out.write_image(pixels)
    out.close()


def read_row(path):
    image = oiio.ImageInput.open(path)
    assert image, oiio.geterror()
    row = image.read_image(oiio.FLOAT)[0, :, 0].astype(np.float64)
    image.close()
    return row


def near(got, wanted, relative):
    return bool(np.all(np.abs(got - wanted) <= relative * np.maximum(np.abs(wanted), 1e-3)))


codes = np.arange(1024)
as_floats = os.path.join(work, "codes.exr")
as_codes = os.path.join(work, "codes.dpx")
write_row(as_floats, (codes.astype(np.float32) / np.float32(1023)).astype(np.float32))
write_row(as_codes, ((codes.astype(np.uint64) * 65535 + 511) // 1023).astype(np.uint16), "uint16", 10)

for name, settings in (("defaults", []), ("other", ["--black", "64", "--white", "700", "--gamma", "1.7"])):
    folder = os.path.join(work, name)
    config = os.path.join(folder, "config.ocio")
    status, said = filterhost_run("ocio", module, folder, *settings)
    check(status == 0 and "OCIO=" in said, "%s: ocio writes a config: %s" % (name, said))
    status, said = run("ociocheck", "--iconfig", config)
    check(status == 0 and "passed" in said, "%s: ociocheck passes it: %s" % (name, said[-400:]))
    described = open(config).read()
    check(("black 64, white 700, gamma 1.7" if settings else "black 95, white 685, gamma 1") in described and
          "Pellandre.8bf 1." in described, "%s: the description names the settings and the module" % name)

    plugin_linear = os.path.join(folder, "plugin_linear.exr")
    status, said = filterhost_run("apply", module, as_codes, plugin_linear, "--direction", "log2lin", *settings)
    if not check(status == 0, "%s: apply log2lin: %s" % (name, said)):
        continue
    wanted = read_row(plugin_linear)
    through = os.path.join(folder, "through_config.exr")
    status, said = run("oiiotool", "--colorconfig", config, as_floats, "--colorconvert", "cineon_log", "linear",
                       "-o", through)
    check(status == 0 and near(read_row(through), wanted, 1e-5), "%s: every code through the config: %s" % (name, said))

    back = os.path.join(folder, "back.exr")
    status, said = run("oiiotool", "--colorconfig", config, plugin_linear, "--colorconvert", "linear", "cineon_log",
                       "-o", back)
    got = read_row(back) * 1023 if status == 0 else None
    check(got is not None and np.array_equal(np.round(got), codes), "%s: the way back gives every code: %s" % (name, said))

    # Between the codes, on a linear and on a geometric spread of linear light.
    between = os.path.join(folder, "between.exr")
    spread = np.concatenate([np.linspace(wanted[0], wanted[-1], 2000), np.geomspace(1e-4, wanted[-1], 2000)])
    write_row(between, spread.astype(np.float32))
    plugin_log, config_log = os.path.join(folder, "plugin_log.exr"), os.path.join(folder, "config_log.exr")
    status, said = filterhost_run("apply", module, between, plugin_log, "--direction", "lin2log", *settings)
    status2, said2 = run("oiiotool", "--colorconfig", config, between, "--colorconvert", "linear", "cineon_log",
                         "-o", config_log)
    if check(status == 0 and status2 == 0, "%s: lin2log both ways: %s %s" % (name, said, said2)):
        a, b = read_row(plugin_log) * 1023, read_row(config_log) * 1023
        finite = np.isfinite(a)
        check(finite.sum() > 3900 and np.abs(a - b)[finite].max() <= 0.01,
              "%s: between the codes within 0.01 code: %g" % (name, np.abs(a - b)[finite].max()))

    for extension in ("spi1d", "cube", "clf"):
        lut = os.path.join(folder, "curve." + extension)
        status, said = filterhost_run("curve", module, "--lut", lut, *settings)
        through = os.path.join(folder, "through_%s.exr" % extension)
        status2, said2 = run("oiiotool", "--colorconfig", config, as_floats, "--ociofiletransform",
                             os.path.abspath(lut), "-o", through)
        check(status == 0 and status2 == 0 and near(read_row(through), wanted, 1e-5),
              "%s: the .%s LUT through --ociofiletransform: %s %s" % (name, extension, said, said2))

status, said = filterhost_run("curve", module, "--lut", os.path.join(work, "curve.txt"))
check(status == 2 and "--lut takes a file named .spi1d, .cube or .clf" in said and
      not os.path.exists(os.path.join(work, "curve.txt")), "an unknown LUT format is a usage error: %s" % said)

print("%d failed" % len(failures))
sys.exit(1 if failures else 0)
