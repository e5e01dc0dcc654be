"""Builds the Python module tavol from this source tree (python/README.md).

libtavol is built first with CMake from the project one folder up, as the
static library libtavol.a with position-independent code, in a folder of
its own under setuptools' build_temp; the extension tavol._tavol is then
compiled with pybind11 and linked against it. pip fetches setuptools and
pybind11 (pyproject.toml) unless told --no-build-isolation, when Debian's
python3-setuptools, python3-pybind11 and cmake suffice, offline.

    pip install ./python                                   (in a venv)
    pip install --no-build-isolation ./python              (or --target DIR, or in a venv
                                                            made with --system-site-packages)
"""
import os
import re
import subprocess

from pybind11.setup_helpers import Pybind11Extension, build_ext
from setuptools import setup

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def project_version():
    with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
        return re.search(r"project\(\w+ VERSION ([0-9.]+)", f.read()).group(1)


class build_with_libtavol(build_ext):
    """build_ext, after libtavol.a is built with CMake."""

    def run(self):
        lib_build = os.path.abspath(os.path.join(self.build_temp, "libtavol"))
        subprocess.run(["cmake", "-S", ROOT, "-B", lib_build, "-DCMAKE_BUILD_TYPE=Release",
                        "-DTAVOL_BUILD_TESTS=OFF", "-DTAVOL_BUILD_PYTHON=OFF",
                        "-DCMAKE_POSITION_INDEPENDENT_CODE=ON"], check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", lib_build, "--target", "tavol_static", "-j",
                        str(os.cpu_count() or 2)], check=True, stdout=subprocess.DEVNULL)
        for ext in self.extensions:
            ext.include_dirs.append(os.path.join(lib_build, "include"))
            # lib/decode_new.h: the library's one-pass decode into a buffer
            # the module makes, in libtavol.a but not in tavol.h.
            ext.include_dirs.append(ROOT)
            ext.extra_objects.append(os.path.join(lib_build, "libtavol.a"))
        super().run()


setup(
    name="tavol",
    version=project_version(),
    description="LZSS-coded files and banks in memory, over libtavol",
    license="MIT",
    packages=["tavol"],
    package_data={"tavol": ["_tavol.pyi", "py.typed"]},
    ext_modules=[Pybind11Extension("tavol._tavol", ["src/tavol_module.cpp"], cxx_std=17,
                                   libraries=["pthread"])],
    cmdclass={"build_ext": build_with_libtavol},
    python_requires=">=3.8",
    zip_safe=False,
)
