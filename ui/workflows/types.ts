// The settings fields the workflow screens read. The shell's full settings record
// has more fields; every function here takes any record that has at least these.
export interface WorkflowConfig {
  pythonPath: string
  workspaceDir: string
  lerobotDir: string
  piIp: string
  leftMasterPort: string
  rightMasterPort: string
  datasetRepoId: string
  taskDescription: string
  outputDir: string
  selectedCheckpoint: string
}

export interface RunCommandRequest {
  title: string
  script: string
  args: string[]
  cwd?: string
  expandTerminal?: boolean
}

export interface DatasetInfo {
  repo_id: string
  total_episodes: number
}

// Fixed texts of the robot's command lines; the settings' robotModel and
// armProfile fields are deliberately not read.
export { ARM_PROFILE, ROBOT_MODEL } from '../app/storage'

// Terminal input the workflows send.
export const KEY_ENTER = '\r'
export const KEY_RIGHT = '\x1b[C'
export const KEY_ESCAPE = '\x1b'
export const KEY_RERECORD = 'r'
