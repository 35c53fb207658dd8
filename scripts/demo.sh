#!/usr/bin/env bash
# Builds the two libraries and the tools (no tests, no benchmarks) in a build
# folder of its own and runs two tools on the bundled data: the example mesh
# becomes a VMF map and a PLY preview, a generated image becomes VTF and DDS
# textures.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-demo
out=$root/out
bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -DZEB_BUILD_TESTS=OFF -DZEB_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target zeb-mesh2vmf zeb-lightpatch tavu-img2vtf
mkdir -p "$out"

"$build/bin/zeb-mesh2vmf" "$root/examples/data/building.obj" -o "$out/building.vmf" \
    --preview "$out/building_preview.ply" --visgroups

python3 "$root/examples/make_example_image.py" "$out/bricks.png"
# The image fades out to its corners: by default that keeps its alpha (DXT5).
"$build/bin/tavu-img2vtf" "$out/bricks.png" -o "$out/bricks.vtf"
"$build/bin/tavu-img2vtf" "$out/bricks.png" -o "$out/bricks_dxt1.vtf" --format DXT1
"$build/bin/tavu-img2vtf" "$out/bricks.png" -o "$out/bricks.dds" --dds

echo
echo "results are in $out:"
echo "  building.vmf          open it in the map editor"
echo "  building_preview.ply  the decomposition, one colour per solid"
echo "  bricks.vtf (DXT5), bricks_dxt1.vtf, bricks.dds  textures made from bricks.png"
