#!/usr/bin/env bash
# Installs the Debian packages that building, testing, benchmarking and fuzzing Tarnix and its Python
# module need. Run it as root (or with sudo) on Debian 12 or later; it changes nothing else.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
apt-get update
apt-get install -y --no-install-recommends \
  g++ cmake make \
  libfftw3-dev libcli11-dev libxy-dev libxml2-dev \
  gnuplot-nox fonts-dejavu-core \
  zlib1g-dev libgsl-dev libcerf-dev \
  libgtest-dev libbenchmark-dev time \
  clang libclang-rt-14-dev \
  python3-dev pybind11-dev python3-pybind11 python3-numpy python3-pytest python3-hypothesis \
  python3-dask python3-distributed python3-pandas python3-xrayutilities \
  python3-setuptools python3-wheel python3-pip python3-venv python3-mypy
