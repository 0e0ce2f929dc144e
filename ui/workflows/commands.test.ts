import { describe, expect, it } from 'vitest'
import {
  calibrationRequest,
  commandLine,
  commandLineQuotingTask,
  followTestRequest,
  recordingRequest,
  replayRequest,
  rolloutRequest,
  trainingDevice,
  trainingRequest,
  weightCheckRequest,
  weightCheckScript,
} from './commands'
import type { WorkflowConfig } from './types'

const cfg: WorkflowConfig = {
  pythonPath: '/ws/.venv-official/bin/python',
  workspaceDir: '/ws',
  lerobotDir: '/ws/lerobot_corvanthe',
  piIp: '192.168.10.2',
  leftMasterPort: '/dev/ttyACM0',
  rightMasterPort: '/dev/ttyACM1',
  datasetRepoId: 'local/cv2pro_pick_place',
  taskDescription: 'Pick up the block',
  outputDir: 'outputs/act_cv2pro_pick_place',
  selectedCheckpoint: '',
}

describe('run requests', () => {
  it('calibration and follow test', () => {
    expect(calibrationRequest(cfg)).toEqual({
      title: '双主臂校准',
      script: cfg.pythonPath,
      args: [
        '/ws/lerobot_corvanthe/examples/corvanthe/calibrate_bi.py',
        '--teleop.id=so101_leader_bi',
        '--teleop.arm_profile=cv-leader-6dof',
        '--teleop.left_port=/dev/ttyACM0',
        '--teleop.right_port=/dev/ttyACM1',
        '--force',
      ],
    })
    const follow = [
      '/ws/lerobot_corvanthe/examples/corvanthe/teleoperate_bi.py',
      '--robot.remote_ip=192.168.10.2',
      '--robot.robot_model=corvanthe2pro',
      '--teleop.arm_profile=cv-leader-6dof',
      '--teleop.left_port=/dev/ttyACM0',
      '--teleop.right_port=/dev/ttyACM1',
    ]
    expect(followTestRequest(cfg, false)).toEqual({ title: '主从跟随测试', script: cfg.pythonPath, args: follow })
    expect(followTestRequest(cfg, true).args).toEqual([...follow, '--no_robot'])
  })

  it('recording keeps the task as one argument and appends resume only when on', () => {
    const r = recordingRequest(cfg, { episodes: 12.5, episodeTimeS: 0, resetTimeS: 10, resume: false })
    expect(r.title).toBe('录制数据 (local/cv2pro_pick_place)')
    expect(r.args).toEqual([
      '/ws/lerobot_corvanthe/examples/corvanthe/record_bi.py',
      '--dataset.repo_id=local/cv2pro_pick_place',
      '--dataset.single_task=Pick up the block',
      '--dataset.num_episodes=12.5',
      '--dataset.episode_time_s=0',
      '--dataset.reset_time_s=10',
      '--dataset.fps=30',
      '--robot.remote_ip=192.168.10.2',
      '--robot.robot_model=corvanthe2pro',
      '--teleop.arm_profile=cv-leader-6dof',
      '--teleop.left_port=/dev/ttyACM0',
      '--teleop.right_port=/dev/ttyACM1',
      '--dataset.push_to_hub=false',
    ])
    expect(recordingRequest(cfg, { episodes: 30, episodeTimeS: 45, resetTimeS: 10, resume: true }).args.at(-1)).toBe(
      '--resume=true',
    )
    expect(replayRequest(cfg)).toEqual({
      title: '回放第 0 集 (local/cv2pro_pick_place)',
      script: cfg.pythonPath,
      args: [
        '/ws/lerobot_corvanthe/examples/corvanthe/replay_bi.py',
        '--dataset.repo_id=local/cv2pro_pick_place',
        '--dataset.episode=0',
        '--robot.remote_ip=192.168.10.2',
        '--robot.robot_model=corvanthe2pro',
      ],
    })
  })

  it('training, with the device by operating system', () => {
    expect(trainingDevice('macos')).toBe('mps')
    expect(trainingDevice('windows')).toBe('cuda')
    expect(trainingDevice('linux')).toBe('cuda')
    const r = trainingRequest(cfg, { steps: 20000, batchSize: 8, saveFreq: 10000, device: 'mps' })
    expect(r).toEqual({
      title: '训练模型 (20000 步)',
      script: cfg.pythonPath,
      args: [
        '-m',
        'lerobot.scripts.lerobot_train',
        '--dataset.repo_id=local/cv2pro_pick_place',
        '--policy.type=act',
        '--output_dir=outputs/act_cv2pro_pick_place',
        '--job_name=act_cv2pro',
        '--policy.device=mps',
        '--steps=20000',
        '--batch_size=8',
        '--save_freq=10000',
        '--policy.push_to_hub=false',
      ],
    })
    expect(r.cwd).toBeUndefined()
    expect(r.expandTerminal).toBeUndefined()
  })

  it('rollout uses the eval dataset id', () => {
    const r = rolloutRequest(cfg, { checkpoint: '/ck/pretrained_model', episodes: 10, episodeTimeS: 60 })
    expect(r.title).toBe('AI 自主运行')
    expect(r.args).toEqual([
      '/ws/lerobot_corvanthe/examples/corvanthe/evaluate_bi.py',
      '--policy.path=/ck/pretrained_model',
      '--dataset.repo_id=local/eval_cv2pro_pick_place',
      '--dataset.single_task=Pick up the block',
      '--eval.n_episodes=10',
      '--eval.episode_time_s=60',
      '--robot.remote_ip=192.168.10.2',
      '--robot.robot_model=corvanthe2pro',
      '--dataset.push_to_hub=false',
    ])
  })
})

it('no request names a working directory or the terminal expansion, so the shell defaults apply; the weight check keeps the panel open', () => {
  const requests = [
    calibrationRequest(cfg),
    followTestRequest(cfg, true),
    recordingRequest(cfg, { episodes: 30, episodeTimeS: 45, resetTimeS: 10, resume: true }),
    replayRequest(cfg),
    trainingRequest(cfg, { steps: 50000, batchSize: 8, saveFreq: 10000, device: 'cuda' }),
    weightCheckRequest(cfg, '/ck'),
    rolloutRequest(cfg, { checkpoint: '/ck', episodes: 10, episodeTimeS: 60 }),
  ]
  for (const r of requests) {
    expect(Object.keys(r)).toEqual(r.title === '验证模型权重' ? ['title', 'script', 'args', 'keepTerminalOpen'] : ['title', 'script', 'args'])
    expect(r.script).toBe(cfg.pythonPath)
  }
  expect(weightCheckRequest(cfg, '/ck').keepTerminalOpen).toBe(true)
})

describe('command previews', () => {
  it('joins by single spaces and quotes only the task', () => {
    expect(commandLine('py', ['-m', 'x y'])).toBe('py -m x y')
    const args = recordingRequest(cfg, { episodes: 30, episodeTimeS: 45, resetTimeS: 10, resume: false }).args
    const preview = commandLineQuotingTask(cfg.pythonPath, args)
    expect(preview).toContain(' --dataset.single_task="Pick up the block" --dataset.num_episodes=30 ')
    expect(preview.startsWith('/ws/.venv-official/bin/python /ws/lerobot_corvanthe/')).toBe(true)
    expect(commandLineQuotingTask('py', ['--dataset.single_task='])).toBe('py --dataset.single_task=""')
  })
})

describe('weight check', () => {
  it('is two arguments and turns backslashes into slashes', () => {
    const r = weightCheckRequest(cfg, 'C:\\ws\\outputs\\x\\pretrained_model')
    expect(r.title).toBe('验证模型权重')
    expect(r.args[0]).toBe('-c')
    expect(r.args).toHaveLength(2)
    expect(r.args[1]).toContain('ckpt = "C:/ws/outputs/x/pretrained_model"\n')
  })

  it('cannot be broken out of by the path', () => {
    const s = weightCheckScript('/a"\nimport shutil\n"b')
    expect(s).toContain('ckpt = "/a\\"\\nimport shutil\\n\\"b"\n')
    expect(s.split('\n').filter((l) => l.startsWith('import'))).toEqual(['import os'])
  })
})
