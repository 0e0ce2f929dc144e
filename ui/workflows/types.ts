import type { StudioConfig } from '../app/storage'

// Records the workflow screens share with the page shell.
export type { DatasetInfo, RunCommandRequest } from '../app/shell/types'

// The settings fields the workflow screens read. The shell's full settings record
// has more fields; every function here takes any record that has at least these.
export type WorkflowConfig = Pick<
  StudioConfig,
  | 'pythonPath'
  | 'workspaceDir'
  | 'lerobotDir'
  | 'piIp'
  | 'leftMasterPort'
  | 'rightMasterPort'
  | 'datasetRepoId'
  | 'taskDescription'
  | 'outputDir'
  | 'selectedCheckpoint'
>

// Fixed texts of the robot's command lines; the settings' robotModel and
// armProfile fields are deliberately not read.
export { ARM_PROFILE, ROBOT_MODEL } from '../app/storage'

// Terminal input the workflows send.
export const KEY_ENTER = '\r'
export const KEY_RIGHT = '\x1b[C'
export const KEY_ESCAPE = '\x1b'
export const KEY_RERECORD = 'r'
