"""What zeb-mesh2vmf works out in its own code and libzeb does not export
yet, done here the same way so that the add-on's maps match the tool's:

- find_patches: the outlines of an unmarked grid of 4x4-quad displacement
  patches (the tool's --disp, tools/obj_patches.cpp);
- player_start: where the info_player_start goes when the scene has none
  (tools/obj_player.cpp, and the tool's fallback in front of the geometry);
- error_places: where a failed decomposition went wrong, read from the
  library's reason text when it drew no red lines.

Each is to be replaced by the library export that takes its place; the tests
run the tool beside the add-on on the same geometry to keep the two alike.
"""
import re
from collections import deque

NO_UVS = ("its faces have no texture coordinates, from which a displacement takes its size; give the object a UV "
          "map")


def _ordered(a, b):
    return (a, b) if a < b else (b, a)


def _lay_out(faces, edge_faces, seed, at, piece):
    """Gives every vertex of the piece holding face seed its grid position;
    a problem text when the quads do not lie on one regular grid."""
    taken = {}

    def place(v, cell):
        if at[v] is not None:
            return at[v] == cell
        if cell in taken:
            return False
        taken[cell] = v
        at[v] = cell
        return True

    for k, cell in enumerate(((0, 0), (1, 0), (1, 1), (0, 1))):
        place(faces[seed][k], cell)
    queued = {seed}
    queue = deque([seed])
    while queue:
        f = queue.popleft()
        piece.append(f)
        c = faces[f]
        for k in range(4):
            x, y = c[k], c[(k + 1) % 4]
            for g in edge_faces[_ordered(x, y)]:
                if g in queued:
                    continue
                d = faces[g]
                i, j = d.index(x), d.index(y)
                # The corner of g beside x that is not y continues the row
                # from f's corner beside x; likewise for y.
                p = d[(i + 3) % 4] if d[(i + 1) % 4] == y else d[(i + 1) % 4]
                q = d[(j + 3) % 4] if d[(j + 1) % 4] == x else d[(j + 1) % 4]
                if not place(p, _step(at[x], at[c[(k + 3) % 4]])) or not place(q, _step(at[y], at[c[(k + 2) % 4]])):
                    return ("its quads do not lie on one regular grid (a vertex where other than four quads meet "
                            "inside, or a piece that bends back onto itself)")
                queued.add(g)
                queue.append(g)
    return ""


def _step(start, away):
    return (2 * start[0] - away[0], 2 * start[1] - away[1])


def find_patches(faces, vertex_count):
    """(outline vertex pairs, patch count, problem) of a mesh of 4x4-quad
    patches: each connected piece is laid out on an integer grid by walking
    across shared edges, then cut into blocks of 4x4 quads from its lowest
    grid corner. problem is "" when every face is in a whole patch."""
    edge_faces = {}
    for f, corners in enumerate(faces):
        if len(corners) != 4:
            return [], 0, f"face {f + 1} has {len(corners)} corners; a displacement is made of quads only"
        for k in range(4):
            users = edge_faces.setdefault(_ordered(corners[k], corners[(k + 1) % 4]), [])
            users.append(f)
            if len(users) > 2:
                return [], 0, "an edge is shared by more than two quads"
    at = [None] * vertex_count
    done = [False] * len(faces)
    outline, patches = set(), 0
    for seed in range(len(faces)):
        if done[seed]:
            continue
        piece = []
        problem = _lay_out(faces, edge_faces, seed, at, piece)
        if problem:
            return [], 0, problem
        cells = [at[v] for f in piece for v in faces[f]]
        lo = (min(c[0] for c in cells), min(c[1] for c in cells))
        hi = (max(c[0] for c in cells), max(c[1] for c in cells))
        for f in piece:
            done[f] = True
        w, h = hi[0] - lo[0], hi[1] - lo[1]
        if w % 4 or h % 4:
            return [], 0, f"its quad grid is {w}x{h} quads; both sides must be multiples of 4 (4x4 quads per patch)"
        blocks = {}
        for f in piece:
            low = min((at[v][0] - lo[0], at[v][1] - lo[1]) for v in faces[f])
            block = (low[0] // 4, low[1] // 4)
            blocks[block] = blocks.get(block, 0) + 1
        for block in sorted(blocks):
            if blocks[block] != 16:
                return [], 0, (f"the 4x4 block at grid ({4 * block[0]} {4 * block[1]}) has {blocks[block]} quads; "
                               "every patch needs all 16")
        patches += len(blocks)
        for f in piece:
            for k in range(4):
                a, b = faces[f][k], faces[f][(k + 1) % 4]
                on_column = at[a][0] == at[b][0] and (at[a][0] - lo[0]) % 4 == 0
                on_row = at[a][1] == at[b][1] and (at[a][1] - lo[1]) % 4 == 0
                if on_column or on_row:
                    outline.add(_ordered(a, b))
    return sorted(outline), patches, ""


def has_uv_area(np, uvs, corners_per_face):
    """Whether the faces' texture coordinates span any area, from which a
    displacement takes its size. uvs: (L, 2) in polygon order."""
    if uvs is None:
        return False
    sizes = np.asarray(corners_per_face)
    starts = np.zeros(len(sizes), dtype=np.int64)
    np.cumsum(sizes[:-1], out=starts[1:])
    first = np.repeat(starts, sizes)
    following = np.arange(1, len(uvs) + 1)
    following[starts + sizes - 1] = starts
    a, b = uvs - uvs[first], uvs[following] - uvs[first]
    return bool(np.abs(a[:, 0] * b[:, 1] - a[:, 1] * b[:, 0]).sum() > 0)


_CELLS_ACROSS = 96
_FEET_ABOVE_FLOOR = 16.0


def _flood(np, state, dims, start, mark):
    """Marks the empty cells reachable from start with mark; returns them in
    the order a breadth-first walk meets them (x-1, x+1, y-1, y+1, z-1, z+1
    from each cell), which decides ties below."""
    nx, ny, nz = dims
    state[start] = mark
    order = [np.array([start])]
    frontier = order[0]
    while frontier.size:
        x, y, z = frontier % nx, frontier // nx % ny, frontier // (nx * ny)
        steps = np.stack([frontier - 1, frontier + 1, frontier - nx, frontier + nx, frontier - nx * ny,
                          frontier + nx * ny], axis=1)
        inside = np.stack([x > 0, x < nx - 1, y > 0, y < ny - 1, z > 0, z < nz - 1], axis=1)
        candidates = steps[inside]
        candidates = candidates[state[candidates] == 0]
        _, first = np.unique(candidates, return_index=True)
        frontier = candidates[np.sort(first)]
        state[frontier] = mark
        order.append(frontier)
    return np.concatenate(order)


# Candidate cells tested at once, which bounds the memory of one test.
_CELLS_AT_ONCE = 1 << 21


def brush_planes(np, planes, brush_of, lo, hi):
    """The brushes as the searches below take them: planes (B, P, 4) of
    n.x <= w, padded with planes that cut nothing, and the boxes lo, hi
    (B, 3). planes: (N, 4) of all brushes, brush_of: the brush of each."""
    counts = np.bincount(brush_of, minlength=len(lo))
    padded = np.zeros((len(lo), max(1, int(counts.max(initial=0))), 4))
    padded[:, :, 3] = np.inf
    order = np.argsort(brush_of, kind="stable")
    starts = np.zeros(len(lo), dtype=np.int64)
    np.cumsum(counts[:-1], out=starts[1:])
    slot = np.arange(len(order)) - np.repeat(starts, counts)
    padded[brush_of[order], slot] = planes[order]
    return padded, np.asarray(lo, dtype=np.float64), np.asarray(hi, dtype=np.float64)


def _rasterise(np, brushes, state, origin, cell, dims):
    """Marks as solid every cell that no plane of some brush separates from
    that brush, so thin walls never leak. The cells of each brush's box are
    tested against all its planes at once, brushes taken in batches."""
    planes, lo, hi = brushes
    top = np.array(dims) - 1
    first = np.clip(np.floor((lo - origin) / cell).astype(np.int64), 0, top)
    span = np.clip(np.floor((hi - origin) / cell).astype(np.int64), 0, top) - first + 1
    cells = span.prod(axis=1)
    reach = np.abs(planes[:, :, :3]).sum(axis=2) * (cell / 2)
    nx, ny = dims[0], dims[1]
    total = np.cumsum(cells)
    at = 0
    while at < len(lo):
        before = total[at - 1] if at else 0
        end = max(at + 1, int(np.searchsorted(total, before + _CELLS_AT_ONCE, side="right")))
        which = np.repeat(np.arange(at, end), cells[at:end])
        starts = np.zeros(end - at, dtype=np.int64)
        np.cumsum(cells[at:end - 1], out=starts[1:])
        local = np.arange(len(which)) - np.repeat(starts, cells[at:end])
        sx, sy = span[which, 0], span[which, 1]
        ix = first[which, 0] + local % sx
        iy = first[which, 1] + local // sx % sy
        iz = first[which, 2] + local // (sx * sy)
        cx = origin[0] + (ix + 0.5) * cell
        cy = origin[1] + (iy + 0.5) * cell
        cz = origin[2] + (iz + 0.5) * cell
        p = planes[which]
        inside = ((p[:, :, 0] * cx[:, None] + p[:, :, 1] * cy[:, None] + p[:, :, 2] * cz[:, None])
                  - reach[which] <= p[:, :, 3]).all(axis=1)
        state[((iz * ny + iy) * nx + ix)[inside]] = 1
        at = end


def _floor_below(np, brushes, x, y, z):
    """The highest brush top straight below (x, y, z), or None."""
    planes = brushes[0]
    nz = planes[:, :, 2]
    rest = planes[:, :, 3] - planes[:, :, 0] * x - planes[:, :, 1] * y
    with np.errstate(divide="ignore", invalid="ignore"):
        top = np.where(nz > 1e-9, rest / nz, np.inf).min(axis=1)
        bottom = np.where(nz < -1e-9, rest / nz, -np.inf).max(axis=1)
    top[((np.abs(nz) <= 1e-9) & (rest < 0)).any(axis=1)] = -np.inf
    below = top[(bottom <= top) & (top <= z)]
    return float(below.max()) if below.size else None


def enclosed_start(np, brushes):
    """Feet of the player, 16 units above the lowest floor of the largest
    space the brushes close off from the outside, or None. brushes: from
    brush_planes, in map units."""
    if not len(brushes[1]):
        return None
    lo = brushes[1].min(axis=0)
    hi = brushes[2].max(axis=0)
    extent = float(np.max(hi - lo))
    if not extent > 0:
        return None
    cell = extent / _CELLS_ACROSS
    # One empty layer all round joins the whole outside into one region.
    origin = lo - cell
    dims = tuple(int(np.ceil((hi[k] - lo[k]) / cell)) + 2 for k in range(3))
    nx, ny, nz = dims
    state = np.zeros(nx * ny * nz, dtype=np.int8)
    _rasterise(np, brushes, state, origin, cell, dims)
    _flood(np, state, dims, 0, 2)
    largest = np.zeros(0, dtype=np.int64)
    at = 0
    while True:
        empty = np.flatnonzero(state[at:] == 0)
        if not empty.size:
            break
        at += int(empty[0])
        space = _flood(np, state, dims, at, 3)
        if space.size > largest.size:
            largest = space
    # The lowest cells of the space that stand on something solid, and of
    # those the one nearest the middle of the floor they make.
    z = largest // (nx * ny)
    standing = largest[(z > 0) & (state[np.maximum(largest - nx * ny, 0)] == 1)]
    if not standing.size:
        return None
    floor = standing[standing // (nx * ny) == np.min(standing // (nx * ny))]
    centres_x = origin[0] + (floor % nx + 0.5) * cell
    centres_y = origin[1] + (floor // nx % ny + 0.5) * cell
    # Summed one after the other, as the tool sums them.
    mx = np.cumsum(centres_x / len(floor))[-1]
    my = np.cumsum(centres_y / len(floor))[-1]
    best = int(np.argmin(np.hypot(centres_x - mx, centres_y - my)))
    x, y = float(centres_x[best]), float(centres_y[best])
    floor_z = int(floor[best] // (nx * ny))
    top = float(origin[2] + (floor_z + 0.5) * cell)
    ground = _floor_below(np, brushes, x, y, top)
    return (x, y, (top - cell / 2 if ground is None else ground) + _FEET_ABOVE_FLOOR)


def player_start(np, brushes, bounds):
    """Where the tool puts the info_player_start: inside the largest space
    the brushes enclose, else in front of the geometry (its low y side) on its
    floor; bounds: (lo, hi) of every solid's corners, displacements included,
    or None."""
    inside = enclosed_start(np, brushes)
    if inside is not None:
        return inside
    if bounds is None:
        return (0.0, 0.0, 16.0)
    lo, hi = bounds
    return ((lo[0] + hi[0]) / 2, lo[1] - 64, lo[2] + 16)

# The library names places as "(x, y, z)" or "(x y z)".
_PLACE = re.compile(r"\(([-+.0-9eE]+)(?:, | )([-+.0-9eE]+)(?:, | )([-+.0-9eE]+)\)")


def error_places(np, reason, vertices, corners, face_sizes):
    """Line segments that show the places a failure's reason names: the mesh
    edge whose middle or end a place is, else a small cross around it."""
    places = []
    for match in _PLACE.finditer(reason):
        try:
            places.append(tuple(float(c) for c in match.groups()))
        except ValueError:
            continue
    if not places:
        return []
    starts = np.zeros(len(face_sizes), dtype=np.int64)
    np.cumsum(face_sizes[:-1], out=starts[1:])
    following = np.arange(1, len(corners) + 1)
    following[starts + face_sizes - 1] = starts
    a, b = vertices[corners], vertices[corners[following]]
    size = float(np.max(vertices.max(axis=0) - vertices.min(axis=0)))
    near = max(size * 1e-6, 1e-9)
    arm = max(size * 0.02, 1e-3)
    lines = []
    for place in places:
        p = np.array(place)
        hits = np.flatnonzero((np.abs((a + b) / 2 - p).max(axis=1) <= near) | (np.abs(a - p).max(axis=1) <= near))
        if hits.size:
            lines.append((tuple(a[hits[0]]), tuple(b[hits[0]])))
            continue
        for axis in range(3):
            step = np.zeros(3)
            step[axis] = arm
            lines.append((tuple(p - step), tuple(p + step)))
    return lines
