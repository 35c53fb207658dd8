"""Files the host-style and the tool tests make and read, with no library
loaded: a file-size limit and a device to write to, a reader of the
KeyValues documents the map writer makes, compiled maps with world lights
for the light patch, and a displacement patch to cut."""
import contextlib
import os
import re
import resource
import signal
import sys


@contextlib.contextmanager
def file_size_limit(size):
    """Writes past size bytes fail with EFBIG while the block runs, as on a full disk."""
    soft, hard = resource.getrlimit(resource.RLIMIT_FSIZE)
    handler = signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (size, hard))
    try:
        yield
    finally:
        resource.setrlimit(resource.RLIMIT_FSIZE, (soft, hard))
        signal.signal(signal.SIGXFSZ, handler)


def char_device(folder):
    """A character device to write to: /dev/full, or, as root (who could
    replace the node with a file), a copy of it made in folder."""
    if os.geteuid() != 0:
        return "/dev/full"
    path = os.path.join(folder, "full")
    os.mknod(path, 0o666 | 0o020000, os.makedev(1, 7))
    return path


PAIR = re.compile(r'"([^"]*)" "([^"]*)"')


def parse_keyvalues(text):
    """Blocks become (name, [items]), pairs (key, value). Every line must be a
    quoted pair, a word naming a block and followed by its opening brace, or a
    brace; raises ValueError on any other line and on unbalanced braces."""
    root = []
    stack, pending = [root], None
    for line in text.splitlines():
        line = line.strip()
        if not line:
            continue
        if pending is not None and line != "{":
            raise ValueError("block %r without a body" % pending)
        pair = PAIR.fullmatch(line)
        if pair:
            stack[-1].append(pair.groups())
        elif line == "{":
            if pending is None:
                raise ValueError("block without a name")
            block = (pending, [])
            stack[-1].append(block)
            stack.append(block[1])
            pending = None
        elif line == "}":
            if len(stack) == 1:
                raise ValueError("unbalanced braces")
            stack.pop()
        elif re.fullmatch(r"\w+", line):
            pending = line
        else:
            raise ValueError("unexpected line %r" % line)
    if pending is not None:
        raise ValueError("block %r without a body" % pending)
    if len(stack) != 1:
        raise ValueError("unbalanced braces")
    return root


def read_vmf(text):
    """A VMF document read as the strictest map readers read one: KeyValues
    in which every dispinfo holds an allowed_verts block with the key "10"
    and ten integers. Raises ValueError otherwise."""
    tree = parse_keyvalues(text)
    for info in walk(tree, "dispinfo"):
        allowed = blocks(info, "allowed_verts")
        if len(allowed) != 1:
            raise ValueError("dispinfo without one allowed_verts block")
        values = [v for k, v in allowed[0] if k == "10" and isinstance(v, str)]
        if len(values) != 1 or len(values[0].split()) != 10 or \
                not all(re.fullmatch(r"-?\d+", t) for t in values[0].split()):
            raise ValueError("allowed_verts without the key \"10\" and ten integers")
    return tree


def blocks(items, name):
    return [v for k, v in items if k == name and isinstance(v, list)]


def keys(block):
    return {k: v for k, v in block if isinstance(v, str)}


def walk(tree, name):
    """Every block called name, at any depth."""
    for k, v in tree:
        if isinstance(v, list):
            if k == name:
                yield v
            yield from walk(v, name)


def value(items, key):
    return next(v for k, v in items if k == key and isinstance(v, str))


# Compiled maps with world lights, for the light patch, built as the fuzz
# seeds are.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "fuzz"))
import make_corpus  # noqa: E402
from make_corpus import ENTRY15, ENTRY54, HEADER, LAYOUT, light, lights  # noqa: E402,F401


def bsp(hdr, ldr=(1, [])):
    """A map with the lights of hdr in lump 54 and those of ldr in lump 15,
    each given as (lump version, radii)."""
    return make_corpus.bsp(hdr[1], hdr[0], ldr=ldr[1], ldr_version=ldr[0])


def grid_patch(size=4, step=16.0):
    """A size x size quad patch with its outline marked, as a displacement."""
    verts = [(x * step, y * step, 0.0) for y in range(size + 1) for x in range(size + 1)]
    at = lambda x, y: y * (size + 1) + x  # noqa: E731
    polys = [[at(x, y), at(x + 1, y), at(x + 1, y + 1), at(x, y + 1)] for y in range(size) for x in range(size)]
    uvs = [[(verts[i][0] / 64, verts[i][1] / 64) for i in p] for p in polys]
    outline = [(at(k, e), at(k + 1, e)) for k in range(size) for e in (0, size)]
    outline += [(at(e, k), at(e, k + 1)) for k in range(size) for e in (0, size)]
    return verts, polys, uvs, outline
