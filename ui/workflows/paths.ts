import { fallbackCheckpointPath as fallbackFor } from '../app/storage'
import type { DatasetInfo } from './types'

const DEFAULT_TASK_NAME = 'cv2pro_task'

/** The checkpoint used when none is chosen or found, for the current settings. */
export function fallbackCheckpointPath(cfg: { workspaceDir: string; outputDir: string }): string {
  return fallbackFor(cfg.workspaceDir, cfg.outputDir)
}

/** Text after the last "/" of a dataset id, or the default task name when that is empty. */
export function datasetName(repoId: string): string {
  const name = repoId.slice(repoId.lastIndexOf('/') + 1)
  return name === '' ? DEFAULT_TASK_NAME : name
}

/** Training output folder that goes with a dataset id. */
export function outputDirFor(repoId: string): string {
  return `outputs/act_${datasetName(repoId)}`
}

/** Dataset id under which a rollout records its evaluation episodes. */
export function evalDatasetId(repoId: string): string {
  const parts = repoId.split('/')
  const name = parts.pop() || DEFAULT_TASK_NAME
  const owner = parts.join('/') || 'local'
  return `${owner}/eval_${name}`
}

/** Episodes of a local dataset, 0 when the id is not among them. */
export function episodesOf(datasets: readonly DatasetInfo[], repoId: string): number {
  return datasets.find((d) => d.repo_id === repoId)?.total_episodes ?? 0
}

export interface CheckpointLabel {
  title: string
  badge: string
  sub: string
}

// Digit grouping of the system's locale (undefined = the runtime default).
const groupDigits = (n: bigint): string => n.toLocaleString()

/** Human label for a checkpoint path; "/" is the only separator recognised. */
export function describeCheckpoint(path: string): CheckpointLabel {
  if (path === '') return { title: '未指定模型', badge: '', sub: '' }

  let title: string
  let badge = ''
  const dir = /checkpoints\/([^/]+)/.exec(path)?.[1]
  if (dir !== undefined) {
    if (dir === 'last') {
      title = '最新保存权重 (last)'
      badge = '最新'
    } else if (/^\d+$/.test(dir)) {
      const n = BigInt(dir)
      title = `第 ${groupDigits(n)} 步权重 (${dir})`
      badge = `${n} 步`
    } else {
      title = `检查点: ${dir}`
      badge = dir
    }
  } else if (path.endsWith('/pretrained_model')) {
    title = '输出目录最终模型 (pretrained_model)'
    badge = '最终'
  } else {
    title = `权重文件: ${path.slice(path.lastIndexOf('/') + 1) || 'model'}`
  }

  let sub: string
  const outputs = path.indexOf('/outputs/')
  const chars = Array.from(path)
  if (outputs >= 0) sub = path.slice(outputs + 1)
  else if (chars.length > 55) sub = '...' + chars.slice(-50).join('')
  else sub = path
  return { title, badge, sub }
}

/** Settings with a newly chosen dataset id and the output folder that goes with it. */
export function withDataset<T extends { datasetRepoId: string; outputDir: string }>(cfg: T, repoId: string): T {
  return { ...cfg, datasetRepoId: repoId, outputDir: outputDirFor(repoId) }
}
