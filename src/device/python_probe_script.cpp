/*
 * Holds the Python source of the environment probe as one raw string, handed to the interpreter
 * with -c. The script moves its answer channel from descriptor 3 to a high close-on-exec
 * descriptor, sends standard output to /dev/null before every step, and writes each finding the
 * moment it has it. A package that prints or ends the process therefore loses nothing already
 * told. The script ends with os._exit right after the done line.
 */
#include "device/python_probe_script.hpp"

namespace studio {

// The step list is probe_torch followed by one probe per PACKAGES entry, in that order, so a
// started step number counts from 0 in the same order as the opening's packages array. A start
// argument above 0 skips the opening line, matching read_probe_answer's expectation that only a
// first run opens. Each finding is tagged with its index before it is written. The default
// argument in the lambda binds each tuple as it is made. A module without __version__ reports a
// fixed label in place of a version.
const char* const PYTHON_PROBE_SCRIPT = R"PY(import fcntl
import json
import os
import sys

# The answer leaves on a descriptor of its own, out of the imported packages'
# way (high, closed on exec), one finding a line as soon as it is known, so a
# package that prints, closes standard output or ends the process spoils
# nothing already told.
answer = fcntl.fcntl(3, fcntl.F_DUPFD_CLOEXEC, 100)
os.close(3)


def tell(finding):
    data = (json.dumps(finding) + "\n").encode()
    while data:
        data = data[os.write(answer, data):]


def silence_stdout():
    # Whatever the imports print, C-level writes included, goes nowhere; done
    # before each step, so a package that closed it harms no later one.
    null = os.open(os.devnull, os.O_WRONLY)
    if null != 1:  # 1 itself when a package closed it
        os.dup2(null, 1)
        os.close(null)


NO_TORCH = {"torch": None, "device": "未安装 PyTorch", "cuda": False, "mps": False}
PACKAGES = (
    ("lerobot", "LeRobot 算法核心", "lerobot"),
    ("pyzmq", "PyZMQ 机器人通信", "zmq"),
    ("feetech-servo-sdk", "Feetech 舵机驱动", "scservo_sdk"),
    ("opencv-python", "OpenCV 视觉处理", "cv2"),
)


def not_installed(name, display_name):
    return {"name": name, "display_name": display_name, "installed": False, "version": None}


def probe_torch():
    try:
        import torch
        found = {"torch": str(torch.__version__), "device": "CPU", "cuda": False, "mps": False}
        if torch.cuda.is_available():
            found.update({"device": "CUDA (" + torch.cuda.get_device_name(0) + ")", "cuda": True})
        elif hasattr(torch.backends, "mps") and torch.backends.mps.is_available():
            found.update({"device": "Apple Silicon (MPS)", "mps": True})
        return found
    except BaseException:
        return dict(NO_TORCH)


def probe_package(name, display_name, module_name):
    try:
        module = __import__(module_name)
        version = str(module.__version__) if hasattr(module, "__version__") else "已安装"
        return {"package": {"name": name, "display_name": display_name, "installed": True, "version": version}}
    except BaseException:
        return {"package": not_installed(name, display_name)}


steps = [probe_torch] + [lambda p=p: probe_package(*p) for p in PACKAGES]
# A rerun starts past the step that ended the previous run.
first = int(sys.argv[1]) if len(sys.argv) > 1 else 0
silence_stdout()
if first == 0:
    # Everything as not installed until a step tells otherwise.
    opening = {"version": sys.version.split()[0], **NO_TORCH}
    opening["packages"] = [not_installed(name, display_name) for name, display_name, _ in PACKAGES]
    opening["steps"] = len(steps)
    tell(opening)
for step in range(first, len(steps)):
    silence_stdout()
    finding = steps[step]()
    finding["step"] = step
    tell(finding)
tell({"done": True})
# Ended here, so exit handlers and threads the packages left cannot hold it.
os._exit(0)
)PY";

}  // namespace studio
