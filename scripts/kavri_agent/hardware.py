"""Hardware diagnostics read from the machine itself: processor model,
logical cores, memory, graphics adapter and, where an NVIDIA driver is
present, its memory and CUDA version. Programs are run with fixed arguments,
never through a shell, and their absence is simply "not found"."""

import os
import platform
import re
import shutil
import subprocess
import threading
import time

_cache_lock = threading.Lock()
_gpu_cache = {"at": 0.0, "value": None}
GPU_CACHE_SECONDS = 60.0


def _read(path):
    try:
        with open(path, "r", encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return ""


def _run(args, timeout=3.0):
    exe = shutil.which(args[0])
    if exe is None:
        return ""
    try:
        done = subprocess.run([exe] + list(args[1:]), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, timeout=timeout, check=False)
    except (OSError, subprocess.SubprocessError):
        return ""
    return done.stdout.decode("utf-8", "replace")


def cpu_model():
    text = _read("/proc/cpuinfo")
    for key in ("model name", "Hardware", "Processor", "cpu model"):
        m = re.search(r"^" + key + r"\s*:\s*(.+)$", text, re.MULTILINE)
        if m:
            return m.group(1).strip()
    name = platform.processor() or platform.machine()
    return name or None


def memory_gb():
    """(total, available) in GB, counted as the OS counts them (1024^3 bytes)."""
    text = _read("/proc/meminfo")
    values = {}
    for key in ("MemTotal", "MemAvailable"):
        m = re.search(r"^" + key + r":\s*(\d+)\s*kB", text, re.MULTILINE)
        if m:
            values[key] = int(m.group(1)) * 1024 / (1024 ** 3)
    if values:
        return values.get("MemTotal"), values.get("MemAvailable")
    if os.name == "nt":
        return _windows_memory()
    try:
        total = os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES") / (1024 ** 3)
        avail = os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_AVPHYS_PAGES") / (1024 ** 3)
        return total, avail
    except (ValueError, OSError, AttributeError):
        return None, None


def _windows_memory():
    import ctypes

    class MemoryStatus(ctypes.Structure):
        _fields_ = [("dwLength", ctypes.c_ulong), ("dwMemoryLoad", ctypes.c_ulong),
                    ("ullTotalPhys", ctypes.c_ulonglong), ("ullAvailPhys", ctypes.c_ulonglong),
                    ("ullTotalPageFile", ctypes.c_ulonglong), ("ullAvailPageFile", ctypes.c_ulonglong),
                    ("ullTotalVirtual", ctypes.c_ulonglong), ("ullAvailVirtual", ctypes.c_ulonglong),
                    ("ullAvailExtendedVirtual", ctypes.c_ulonglong)]

    status = MemoryStatus()
    status.dwLength = ctypes.sizeof(MemoryStatus)
    if not ctypes.windll.kernel32.GlobalMemoryStatusEx(ctypes.byref(status)):  # type: ignore[attr-defined]
        return None, None
    return status.ullTotalPhys / (1024 ** 3), status.ullAvailPhys / (1024 ** 3)


def _nvidia():
    out = _run(["nvidia-smi", "--query-gpu=name,memory.total,memory.free", "--format=csv,noheader,nounits"])
    line = out.strip().splitlines()[0] if out.strip() else ""
    parts = [p.strip() for p in line.split(",")]
    if len(parts) < 3:
        return None
    info = {"gpu_model": parts[0], "has_nvidia_gpu": True}
    try:
        info["dedicated_vram_gb"] = round(float(parts[1]) / 1024, 2)
        info["free_vram_gb"] = round(float(parts[2]) / 1024, 2)
    except ValueError:
        pass
    header = _run(["nvidia-smi"])
    m = re.search(r"CUDA Version:\s*([0-9.]+)", header)
    if m:
        info["cuda_runtime_version"] = m.group(1)
    return info


def _lspci_gpu():
    out = _run(["lspci"])
    for line in out.splitlines():
        if re.search(r"VGA compatible controller|3D controller|Display controller", line):
            return line.split(": ", 1)[-1].strip()
    return None


def _drm_gpu():
    vendors = {"0x10de": "NVIDIA", "0x1002": "AMD", "0x8086": "Intel", "0x1af4": "Virtio",
               "0x1234": "QEMU", "0x15ad": "VMware", "0x1b36": "Red Hat"}
    base = "/sys/class/drm"
    try:
        cards = sorted(n for n in os.listdir(base) if re.fullmatch(r"card\d+", n))
    except OSError:
        return None
    for card in cards:
        vendor = _read(os.path.join(base, card, "device", "vendor")).strip()
        if vendor:
            driver = ""
            m = re.search(r"^DRIVER=(.+)$", _read(os.path.join(base, card, "device", "uevent")), re.MULTILINE)
            if m:
                driver = m.group(1).strip()
            name = vendors.get(vendor, "Graphics adapter " + vendor)
            return name + (" (" + driver + ")" if driver else "")
    return None


def gpu_info():
    with _cache_lock:
        if _gpu_cache["value"] is not None and time.time() - _gpu_cache["at"] < GPU_CACHE_SECONDS:
            return dict(_gpu_cache["value"])
    info = _nvidia() or {}
    if "gpu_model" not in info:
        name = _lspci_gpu() or _drm_gpu()
        if name:
            info["gpu_model"] = name
        info["has_nvidia_gpu"] = bool(name and "nvidia" in name.lower())
    with _cache_lock:
        _gpu_cache["value"] = dict(info)
        _gpu_cache["at"] = time.time()
    return info


def report():
    """A `HardwareReport`: only what was found; unknown values are left out
    rather than guessed."""
    total, available = memory_gb()
    gpu = gpu_info()
    hw = {
        "cpu_model": cpu_model(),
        "logical_cores": os.cpu_count() or 1,
        "system_ram_total_gb": round(total, 2) if total else None,
        "system_ram_available_gb": round(available, 2) if available else None,
        "gpu_model": gpu.get("gpu_model"),
        "has_nvidia_gpu": bool(gpu.get("has_nvidia_gpu")),
        "dedicated_vram_gb": gpu.get("dedicated_vram_gb", 0),
        "cuda_runtime_version": gpu.get("cuda_runtime_version"),
        # Nothing here runs a computation on the device, so nothing claims it.
        "actual_cuda_computation_verified": False,
        "os": platform.system() + " " + platform.release(),
        "python_version": platform.python_version(),
    }
    hw = {k: v for k, v in hw.items() if v is not None}
    gpu_block = {}
    if gpu.get("free_vram_gb") is not None:
        gpu_block["free_vram_gb"] = gpu["free_vram_gb"]
    return {"hardware": hw, "gpu": gpu_block, "collected_at": time.time()}
