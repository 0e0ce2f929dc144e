import { fallbackCheckpointPath } from '../storage'
import type { DatasetInfo, HardwareStatusView, SoftwareEnvStatus, StageNumber, WorkspaceInfo } from './types'

export const STAGES: readonly StageNumber[] = [1, 2, 3, 4, 5]

export { isStageNumber, fallbackCheckpointPath } from '../storage'

export interface LeaderPorts {
  leftMasterPort: string
  rightMasterPort: string
}

// Stored ports from another system are swapped for this system's usual names.
// Only the left port is tested; both are set.
export function portDefaultsForOs(os: string, ports: LeaderPorts): LeaderPorts {
  if (os === 'linux' && ports.leftMasterPort.startsWith('/dev/cu.')) {
    return { leftMasterPort: '/dev/ttyACM0', rightMasterPort: '/dev/ttyACM1' }
  }
  if (os === 'windows' && ports.leftMasterPort.startsWith('/dev/')) {
    return { leftMasterPort: 'COM3', rightMasterPort: 'COM4' }
  }
  return { leftMasterPort: ports.leftMasterPort, rightMasterPort: ports.rightMasterPort }
}

export function portsFromDetected(detected: readonly string[], ports: LeaderPorts): LeaderPorts {
  if (detected.length >= 2) return { leftMasterPort: detected[0], rightMasterPort: detected[1] }
  if (detected.length === 1) return { leftMasterPort: detected[0], rightMasterPort: ports.rightMasterPort }
  return { leftMasterPort: ports.leftMasterPort, rightMasterPort: ports.rightMasterPort }
}

export function chooseCheckpoint(
  checkpoints: readonly string[],
  selected: string,
  workspaceDir: string,
  outputDir: string,
): string {
  if (checkpoints.length > 0) {
    return selected !== '' && checkpoints.includes(selected) ? selected : checkpoints[0]
  }
  return selected === '' ? fallbackCheckpointPath(workspaceDir, outputDir) : selected
}

export function hasRecordedEpisodes(datasets: readonly DatasetInfo[]): boolean {
  return datasets.some((d) => d.total_episodes > 0)
}

// Marks derived from workspace findings; numbers are only ever added.
export function applyStageMarks(
  completed: readonly number[],
  info: Pick<WorkspaceInfo, 'calibration_exists' | 'datasets' | 'checkpoints'>,
): number[] {
  const next = [...completed]
  const add = (n: number) => {
    if (!next.includes(n)) next.push(n)
  }
  if (info.calibration_exists) add(2)
  if (hasRecordedEpisodes(info.datasets)) add(3)
  if (info.checkpoints.length > 0) add(4)
  return next
}

// Completed list after the "next stage" action of stage n; stage 1 is never recorded.
export function completedAfterNext(completed: readonly number[], n: number): number[] {
  return n !== 1 && !completed.includes(n) ? [...completed, n] : [...completed]
}

export interface StageFindings {
  hardwareStatus: HardwareStatusView
  softwareEnv: SoftwareEnvStatus
  calibrationExists: boolean
  datasets: readonly DatasetInfo[]
  checkpoints: readonly string[]
  completedStages: readonly number[]
}

// Stages 1 to 4 follow the live findings; only stage 5 relies on the recorded list.
export function isStageDone(n: number, f: StageFindings): boolean {
  switch (n) {
    case 1:
      return (
        f.hardwareStatus.masterArms.leftConnected &&
        f.hardwareStatus.masterArms.rightConnected &&
        f.softwareEnv.is_all_ready
      )
    case 2:
      return f.calibrationExists
    case 3:
      return hasRecordedEpisodes(f.datasets)
    case 4:
      return f.checkpoints.length > 0
    case 5:
      return f.completedStages.includes(5)
    default:
      return false
  }
}
