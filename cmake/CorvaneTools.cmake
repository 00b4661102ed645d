# Where scripts/install-deps.sh unpacks the toolchains and runtimes of its pinned wheels, with
# the versions of its table. Included by CorvanePlatform.cmake and by the toolchain files, which
# CMake reads before the project.
set(CORVANE_TOOLS_DIR ${CMAKE_CURRENT_LIST_DIR}/../.tools CACHE PATH
    "Folder of the pinned toolchains and runtimes that scripts/install-deps.sh unpacks")
get_filename_component(CORVANE_TOOLS_DIR ${CORVANE_TOOLS_DIR} ABSOLUTE)

# NVIDIA's Windows CUDA runtime: headers and cudart_static.lib, and its crt/ headers.
set(CORVANE_CUDA_WINDOWS_RUNTIME_DIR ${CORVANE_TOOLS_DIR}/nvidia-cuda-runtime-13.5.37/nvidia/cu13
    CACHE PATH "NVIDIA's Windows CUDA runtime (include/, lib/x64/cudart_static.lib)")
set(CORVANE_CUDA_WINDOWS_CRT_DIR ${CORVANE_TOOLS_DIR}/nvidia-cuda-crt-13.5.37/nvidia/cu13
    CACHE PATH "The crt/ headers of NVIDIA's Windows CUDA runtime (include/crt/)")
# NVIDIA's reader of fat binaries.
set(CORVANE_CUOBJDUMP ${CORVANE_TOOLS_DIR}/nvidia-cuda-cuobjdump-13.5.37/nvidia/cu13/bin/cuobjdump)
# The Zig toolchain's folder (the program zig).
set(CORVANE_ZIG_DIR ${CORVANE_TOOLS_DIR}/ziglang-0.17.1/ziglang)
