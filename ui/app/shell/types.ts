// Records the page shell exchanges with the native core and hands to the stage
// screens and dialogs. Native records keep their snake_case field names.

export type { StageNumber } from '../storage'

export interface SystemInfo {
  os: string
  os_name: string
  arch: string
  in_dialout_group: boolean
  default_shell: string
}

export interface SystemInfoView {
  os: string
  osName: string
  arch: string
  inDialoutGroup: boolean
  defaultShell: string
}

export interface AppVersionInfo {
  version: string
  name: string
  os: string
  arch: string
}

export interface CameraStatus {
  id: string
  name: string
  detected: boolean
  path: string
}

export interface HardwareStatus {
  pi_ip: string
  pi_reachable: boolean
  zmq_port_5555_open: boolean
  zmq_port_5556_open: boolean
  master_arms: {
    left_port: string
    right_port: string
    left_connected: boolean
    right_connected: boolean
  }
  cameras: CameraStatus[]
  permission_ok: boolean
  permission_hint: string | null
}

export interface HardwareStatusView {
  piIp: string
  piReachable: boolean
  zmqPort5555Open: boolean
  zmqPort5556Open: boolean
  masterArms: {
    leftPort: string
    rightPort: string
    leftConnected: boolean
    rightConnected: boolean
  }
  cameras: CameraStatus[]
  permissionOk: boolean
  permissionHint: string | null
}

export interface GitStatus {
  git_installed: boolean
  git_version: string
  repo_exists: boolean
  repo_path: string
  current_branch: string
  current_commit: string
  commit_message: string
  is_up_to_date: boolean
  commits_behind: number
  commits_ahead: number
  has_local_changes: boolean
  remote_url: string
  status_message: string
}

export interface PackageStatus {
  name: string
  display_name: string
  installed: boolean
  version: string | null
}

export interface PythonEnvStatus {
  uv_installed: boolean
  uv_version: string
  uv_path: string
  python_installed: boolean
  python_path: string
  python_version: string
  is_version_supported: boolean
  torch_installed: boolean
  torch_version: string
  compute_device: string
  has_cuda: boolean
  has_mps: boolean
  packages: PackageStatus[]
  is_ready: boolean
  status_message: string
}

export interface SoftwareEnvStatus {
  git: GitStatus
  python: PythonEnvStatus
  is_all_ready: boolean
}

export interface DatasetInfo {
  repo_id: string
  total_episodes: number
}

export interface WorkspaceInfo {
  workspace_dir: string
  lerobot_dir: string
  python_path: string
  detected_ports: string[]
  checkpoints: string[]
  calibration_exists: boolean
  datasets: DatasetInfo[]
  /** the start folder when it could not be the workspace (another user could plant a checkout there); else empty */
  refused_workspace_dir?: string
}

export interface UpdateCheckResult {
  has_update: boolean
  current_version: string
  latest_version: string
  notes: string | null
  pub_date: string | null
  download_url: string | null
  platform_key: string | null
  error: string | null
}

// What a stage screen sends with `run-command`.
export interface RunCommandRequest {
  title: string
  script: string
  args: string[]
  cwd?: string
  expandTerminal?: boolean
  // true: the panel is not collapsed when the run ends well, so a verdict in its
  // last lines stays in view until the operator collapses it.
  keepTerminalOpen?: boolean
}

export interface PtyExitPayload {
  exit_code: number
  session_id: number
}
