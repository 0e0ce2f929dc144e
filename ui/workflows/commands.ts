import { ARM_PROFILE, ROBOT_MODEL, type RunCommandRequest, type WorkflowConfig } from './types'
import { evalDatasetId } from './paths'

// Every builder returns the arguments one list item per argument, unquoted: the
// terminal session hands each item to the program as one argument.

const script = (cfg: WorkflowConfig, name: string) => `${cfg.lerobotDir}/examples/corvanthe/${name}`

/** Program and arguments joined by single spaces, as the command preview shows them. */
export function commandLine(program: string, args: readonly string[]): string {
  return [program, ...args].join(' ')
}

const TASK_PREFIX = '--dataset.single_task='

/** Like commandLine, but with the task text shown in double quotation marks. */
export function commandLineQuotingTask(program: string, args: readonly string[]): string {
  return commandLine(
    program,
    args.map((a) => (a.startsWith(TASK_PREFIX) ? `${TASK_PREFIX}"${a.slice(TASK_PREFIX.length)}"` : a)),
  )
}

// ---- calibration and follow test ----

export function calibrationArgs(cfg: WorkflowConfig): string[] {
  return [
    script(cfg, 'calibrate_bi.py'),
    '--teleop.id=so101_leader_bi',
    `--teleop.arm_profile=${ARM_PROFILE}`,
    `--teleop.left_port=${cfg.leftMasterPort}`,
    `--teleop.right_port=${cfg.rightMasterPort}`,
    '--force',
  ]
}

export function calibrationRequest(cfg: WorkflowConfig): RunCommandRequest {
  return { title: '双主臂校准', script: cfg.pythonPath, args: calibrationArgs(cfg) }
}

export function followTestArgs(cfg: WorkflowConfig, noRobot: boolean): string[] {
  const args = [
    script(cfg, 'teleoperate_bi.py'),
    `--robot.remote_ip=${cfg.piIp}`,
    `--robot.robot_model=${ROBOT_MODEL}`,
    `--teleop.arm_profile=${ARM_PROFILE}`,
    `--teleop.left_port=${cfg.leftMasterPort}`,
    `--teleop.right_port=${cfg.rightMasterPort}`,
  ]
  if (noRobot) args.push('--no_robot')
  return args
}

export function followTestRequest(cfg: WorkflowConfig, noRobot: boolean): RunCommandRequest {
  return { title: '主从跟随测试', script: cfg.pythonPath, args: followTestArgs(cfg, noRobot) }
}

// ---- recording and replay ----

export const RECORD_FPS = 30

export interface RecordingParams {
  episodes: number | string
  episodeTimeS: number
  resetTimeS: number
  resume: boolean
}

export function recordingArgs(cfg: WorkflowConfig, p: RecordingParams): string[] {
  const args = [
    script(cfg, 'record_bi.py'),
    `--dataset.repo_id=${cfg.datasetRepoId}`,
    `${TASK_PREFIX}${cfg.taskDescription}`,
    `--dataset.num_episodes=${p.episodes}`,
    `--dataset.episode_time_s=${p.episodeTimeS}`,
    `--dataset.reset_time_s=${p.resetTimeS}`,
    `--dataset.fps=${RECORD_FPS}`,
    `--robot.remote_ip=${cfg.piIp}`,
    `--robot.robot_model=${ROBOT_MODEL}`,
    `--teleop.arm_profile=${ARM_PROFILE}`,
    `--teleop.left_port=${cfg.leftMasterPort}`,
    `--teleop.right_port=${cfg.rightMasterPort}`,
    '--dataset.push_to_hub=false',
  ]
  if (p.resume) args.push('--resume=true')
  return args
}

export function recordingRequest(cfg: WorkflowConfig, p: RecordingParams): RunCommandRequest {
  return { title: `录制数据 (${cfg.datasetRepoId})`, script: cfg.pythonPath, args: recordingArgs(cfg, p) }
}

export function replayArgs(cfg: WorkflowConfig): string[] {
  return [
    script(cfg, 'replay_bi.py'),
    `--dataset.repo_id=${cfg.datasetRepoId}`,
    '--dataset.episode=0',
    `--robot.remote_ip=${cfg.piIp}`,
    `--robot.robot_model=${ROBOT_MODEL}`,
  ]
}

export function replayRequest(cfg: WorkflowConfig): RunCommandRequest {
  return { title: `回放第 0 集 (${cfg.datasetRepoId})`, script: cfg.pythonPath, args: replayArgs(cfg) }
}

// ---- training and weight check ----

export interface TrainingParams {
  steps: number
  batchSize: number
  saveFreq: number
  device: string
}

/** Training device for the page's operating system. */
export function trainingDevice(os: string): string {
  return os === 'macos' ? 'mps' : 'cuda'
}

export function trainingArgs(cfg: WorkflowConfig, p: TrainingParams): string[] {
  return [
    '-m',
    'lerobot.scripts.lerobot_train',
    `--dataset.repo_id=${cfg.datasetRepoId}`,
    '--policy.type=act',
    `--output_dir=${cfg.outputDir}`,
    '--job_name=act_cv2pro',
    `--policy.device=${p.device}`,
    `--steps=${p.steps}`,
    `--batch_size=${p.batchSize}`,
    `--save_freq=${p.saveFreq}`,
    '--policy.push_to_hub=false',
  ]
}

export function trainingRequest(cfg: WorkflowConfig, p: TrainingParams): RunCommandRequest {
  return { title: `训练模型 (${p.steps} 步)`, script: cfg.pythonPath, args: trainingArgs(cfg, p) }
}

/**
 * Python source that loads a checkpoint and prints its parameter count.
 * `get_policy_class` is exported by `lerobot.policies` from LeRobot 0.6 on and
 * lives in `lerobot.policies.factory` before that. The path
 * goes in as an escaped string literal (JSON string syntax is valid Python), so
 * quotes or line breaks in a folder name cannot change the program.
 */
export function weightCheckScript(checkpoint: string): string {
  const literal = JSON.stringify(checkpoint.replace(/\\/g, '/'))
  return [
    'import os',
    'from lerobot.configs.policies import PreTrainedConfig',
    'try:',
    '    from lerobot.policies import get_policy_class',
    'except ImportError:',
    '    from lerobot.policies.factory import get_policy_class',
    `ckpt = ${literal}`,
    'if not os.path.exists(ckpt):',
    '    print("\\033[1;33m⚠ 未找到模型权重\\033[0m")',
    'else:',
    '    cfg = PreTrainedConfig.from_pretrained(ckpt)',
    '    cfg.pretrained_path = ckpt',
    '    policy_cls = get_policy_class(cfg.type)',
    '    policy = policy_cls.from_pretrained(ckpt, config=cfg)',
    '    params = sum(p.numel() for p in policy.parameters()) / 1e6',
    '    print(f"\\033[1;32m✔ 校验通过 ({params:.2f}M 参数)\\033[0m")',
    '',
  ].join('\n')
}

export function weightCheckRequest(cfg: WorkflowConfig, checkpoint: string): RunCommandRequest {
  // Its verdict is the last line it prints: the panel stays open to show it.
  return { title: '验证模型权重', script: cfg.pythonPath, args: ['-c', weightCheckScript(checkpoint)], keepTerminalOpen: true }
}

// ---- rollout ----

export interface RolloutParams {
  checkpoint: string
  episodes: number
  episodeTimeS: number
}

export function rolloutArgs(cfg: WorkflowConfig, p: RolloutParams): string[] {
  return [
    script(cfg, 'evaluate_bi.py'),
    `--policy.path=${p.checkpoint}`,
    `--dataset.repo_id=${evalDatasetId(cfg.datasetRepoId)}`,
    `${TASK_PREFIX}${cfg.taskDescription}`,
    `--eval.n_episodes=${p.episodes}`,
    `--eval.episode_time_s=${p.episodeTimeS}`,
    `--robot.remote_ip=${cfg.piIp}`,
    `--robot.robot_model=${ROBOT_MODEL}`,
    '--dataset.push_to_hub=false',
  ]
}

export function rolloutRequest(cfg: WorkflowConfig, p: RolloutParams): RunCommandRequest {
  return { title: 'AI 自主运行', script: cfg.pythonPath, args: rolloutArgs(cfg, p) }
}
