#!/bin/sh
# Installs the peer encoder and the photographs and game textures the DXT
# benchmark crops its image set from.
set -e
apt-get update
apt-get install -y libsquish-dev libstb-dev mate-backgrounds extremetuxracer-data
