#!/bin/sh
# Installs the peer of the decomposition benchmark: CGAL's headers.
set -e
apt-get update
apt-get install -y libcgal-dev
