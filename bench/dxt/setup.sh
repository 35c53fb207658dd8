#!/bin/sh
# Installs the peer encoders and the photographs and game textures of three
# packages that the DXT benchmark takes its image set from.
set -e
apt-get update
apt-get install -y libsquish-dev libstb-dev mate-backgrounds extremetuxracer-data neverball-data
