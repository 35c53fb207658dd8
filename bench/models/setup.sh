#!/bin/sh
# Installs what the sets of real models are generated from: OpenSCAD and its
# bundled examples, the compiled levels of openarena-data, Blender for the
# primitives and level pieces, and CGAL's headers for the union of a level's
# brushes and for the peer.
set -e
apt-get update
apt-get install -y openscad openarena-data blender libcgal-dev
