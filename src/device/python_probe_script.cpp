#include "device/python_probe_script.hpp"

namespace studio {

const char* const PYTHON_PROBE_SCRIPT = R"PY(import json
import sys

result = {"version": sys.version.split()[0], "torch": None, "device": "CPU", "cuda": False, "mps": False}
try:
    import torch
    result["torch"] = str(torch.__version__)
    if torch.cuda.is_available():
        result["device"] = "CUDA (" + torch.cuda.get_device_name(0) + ")"
        result["cuda"] = True
    elif hasattr(torch.backends, "mps") and torch.backends.mps.is_available():
        result["device"] = "Apple Silicon (MPS)"
        result["mps"] = True
except BaseException:
    result.update({"torch": None, "device": "未安装 PyTorch", "cuda": False, "mps": False})

packages = []
for name, display_name, module_name in (
    ("lerobot", "LeRobot 算法核心", "lerobot"),
    ("pyzmq", "PyZMQ 机器人通信", "zmq"),
    ("feetech-servo-sdk", "Feetech 舵机驱动", "scservo_sdk"),
    ("opencv-python", "OpenCV 视觉处理", "cv2"),
):
    try:
        module = __import__(module_name)
        version = str(module.__version__) if hasattr(module, "__version__") else "已安装"
        packages.append({"name": name, "display_name": display_name, "installed": True, "version": version})
    except BaseException:
        packages.append({"name": name, "display_name": display_name, "installed": False, "version": None})
result["packages"] = packages
print(json.dumps(result))
)PY";

}  // namespace studio
