import { CONFIG_STORAGE_KEY } from './keys'
import { nonEmptyText, readStoredObject, takeKnownFields, writeStoredJson, type FieldRule } from './pageStorage'

/** The user's settings. Field order is the order of the stored JSON object. */
export interface StudioConfig {
  pythonPath: string
  workspaceDir: string
  lerobotDir: string
  piIp: string
  leftMasterPort: string
  rightMasterPort: string
  topCameraId: string
  wristCameraId: string
  robotModel: string
  armProfile: string
  datasetRepoId: string
  taskDescription: string
  outputDir: string
  selectedCheckpoint: string
  teleopMode: string
}

export const STUDIO_CONFIG_FIELDS = [
  'pythonPath',
  'workspaceDir',
  'lerobotDir',
  'piIp',
  'leftMasterPort',
  'rightMasterPort',
  'topCameraId',
  'wristCameraId',
  'robotModel',
  'armProfile',
  'datasetRepoId',
  'taskDescription',
  'outputDir',
  'selectedCheckpoint',
  'teleopMode',
] as const satisfies readonly (keyof StudioConfig)[]

// The page cannot ask for the user's home folder, so the path defaults start from
// a fixed one; workspace detection replaces the three paths at every start.
export const DEFAULT_HOME_DIR = '/home/corvanthe'

/** Fixed robot model and arm profile written into every robot command line. */
export const ROBOT_MODEL = 'corvanthe2pro'
export const ARM_PROFILE = 'cv-leader-6dof'

export function defaultStudioConfig(): StudioConfig {
  return {
    pythonPath: `${DEFAULT_HOME_DIR}/work/corvanthe/.venv-official/bin/python`,
    workspaceDir: `${DEFAULT_HOME_DIR}/work/corvanthe`,
    lerobotDir: `${DEFAULT_HOME_DIR}/work/corvanthe/lerobot_corvanthe`,
    piIp: '192.168.10.2',
    leftMasterPort: '/dev/cu.usbmodem5B910458311',
    rightMasterPort: '/dev/cu.usbmodem5B790175581',
    topCameraId: 'forward',
    wristCameraId: 'wrist_right',
    robotModel: ROBOT_MODEL,
    armProfile: ARM_PROFILE,
    datasetRepoId: 'local/cv2pro_pick_place',
    taskDescription: 'Pick up the target block and place it into the basket',
    outputDir: 'outputs/act_cv2pro_pick_place',
    selectedCheckpoint: `${DEFAULT_HOME_DIR}/work/corvanthe/outputs/act_cv2pro_pick_place/checkpoints/050000/pretrained_model`,
    teleopMode: 'bimanual',
  }
}

// Only these come back from storage. The three paths are redetected at every
// start, and the camera ids, model, profile and mode are fixed by the page.
const READ_BACK_RULES: Partial<Record<keyof StudioConfig, FieldRule>> = {
  piIp: nonEmptyText,
  leftMasterPort: nonEmptyText,
  rightMasterPort: nonEmptyText,
  datasetRepoId: nonEmptyText,
  taskDescription: nonEmptyText,
  outputDir: nonEmptyText,
  selectedCheckpoint: nonEmptyText,
}

/** The defaults overlaid with the fields that a stored object may restore. */
export function studioConfigFromStored(stored: Record<string, unknown> | null): StudioConfig {
  return takeKnownFields(defaultStudioConfig(), stored, READ_BACK_RULES)
}

/** The settings as the page starts with them: defaults plus the stored fields. */
export function readStudioConfig(): StudioConfig {
  return studioConfigFromStored(readStoredObject(CONFIG_STORAGE_KEY))
}

/** The whole record, its fields in their fixed order, as stored JSON. */
export function writeStudioConfig(config: StudioConfig): void {
  const ordered: Record<string, string> = {}
  for (const field of STUDIO_CONFIG_FIELDS) ordered[field] = config[field]
  writeStoredJson(CONFIG_STORAGE_KEY, ordered)
}

/** `{workspaceDir}/{outputDir}/checkpoints/050000/pretrained_model`: the checkpoint used when none is chosen or found. */
export function fallbackCheckpointPath(workspaceDir: string, outputDir: string): string {
  return `${workspaceDir}/${outputDir}/checkpoints/050000/pretrained_model`
}
