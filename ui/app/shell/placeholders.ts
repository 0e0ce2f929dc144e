import { CODE_REPOSITORY_URL } from './repository'
import type {
  HardwareStatus,
  HardwareStatusView,
  SoftwareEnvStatus,
  SystemInfo,
  SystemInfoView,
} from './types'

// Shown until the first reply, and for the whole run when the command fails.
export function placeholderSystemInfo(): SystemInfoView {
  return {
    os: 'linux',
    osName: 'Linux (Ubuntu 22.04 LTS)',
    arch: 'x86_64',
    inDialoutGroup: true,
    defaultShell: '/bin/bash',
  }
}

export function placeholderHardwareStatus(): HardwareStatusView {
  return {
    piIp: '192.168.10.2',
    piReachable: false,
    zmqPort5555Open: false,
    zmqPort5556Open: false,
    masterArms: {
      leftPort: '/dev/cu.usbmodem5B910458311',
      rightPort: '/dev/cu.usbmodem5B790175581',
      leftConnected: false,
      rightConnected: false,
    },
    cameras: [
      { id: 'forward', name: '前视/顶部全局相机', detected: true, path: 'Pi ZMQ:5556' },
      { id: 'wrist_right', name: '腕部第一视角相机', detected: true, path: 'Pi ZMQ:5556' },
    ],
    permissionOk: true,
    permissionHint: null,
  }
}

export function placeholderSoftwareEnv(): SoftwareEnvStatus {
  return {
    git: {
      git_installed: true,
      git_version: '检测中...',
      repo_exists: false,
      repo_path: '',
      current_branch: 'main',
      current_commit: '',
      commit_message: '',
      is_up_to_date: true,
      commits_behind: 0,
      commits_ahead: 0,
      has_local_changes: false,
      remote_url: CODE_REPOSITORY_URL,
      status_message: '正在检测代码仓库状态...',
    },
    python: {
      uv_installed: false,
      uv_version: '检测中...',
      uv_path: '',
      python_installed: false,
      python_path: '',
      python_version: '',
      is_version_supported: false,
      torch_installed: false,
      torch_version: '',
      compute_device: '检测中...',
      has_cuda: false,
      has_mps: false,
      packages: [],
      is_ready: false,
      status_message: '正在检测 Python 算法环境...',
    },
    is_all_ready: false,
  }
}

export function toSystemInfoView(info: SystemInfo): SystemInfoView {
  return {
    os: info.os,
    osName: info.os_name,
    arch: info.arch,
    inDialoutGroup: info.in_dialout_group,
    defaultShell: info.default_shell,
  }
}

export function toHardwareStatusView(status: HardwareStatus): HardwareStatusView {
  const arms = status.master_arms
  return {
    piIp: status.pi_ip,
    piReachable: status.pi_reachable,
    zmqPort5555Open: status.zmq_port_5555_open,
    zmqPort5556Open: status.zmq_port_5556_open,
    masterArms: {
      leftPort: arms.left_port,
      rightPort: arms.right_port,
      leftConnected: arms.left_connected,
      rightConnected: arms.right_connected,
    },
    cameras: status.cameras,
    permissionOk: status.permission_ok,
    permissionHint: status.permission_hint,
  }
}
