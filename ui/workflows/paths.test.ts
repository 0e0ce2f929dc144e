import { describe, expect, it } from 'vitest'
import { describeCheckpoint, episodesOf, evalDatasetId, fallbackCheckpointPath, outputDirFor, withDataset } from './paths'

describe('dataset ids', () => {
  it.each([
    ['local/cv2pro_pick_place', 'outputs/act_cv2pro_pick_place', 'local/eval_cv2pro_pick_place'],
    ['a/b/c', 'outputs/act_c', 'a/b/eval_c'],
    ['plain', 'outputs/act_plain', 'local/eval_plain'],
    ['owner/', 'outputs/act_cv2pro_task', 'owner/eval_cv2pro_task'],
    ['', 'outputs/act_cv2pro_task', 'local/eval_cv2pro_task'],
    ['/name', 'outputs/act_name', 'local/eval_name'],
  ])('%j', (id, out, evalId) => {
    expect(outputDirFor(id)).toBe(out)
    expect(evalDatasetId(id)).toBe(evalId)
  })

  it('choosing a dataset sets its id and output folder and keeps every other field', () => {
    const cfg = { datasetRepoId: 'a/x', outputDir: 'outputs/act_x', taskDescription: 't' }
    expect(withDataset(cfg, 'team/')).toEqual({ datasetRepoId: 'team/', outputDir: 'outputs/act_cv2pro_task', taskDescription: 't' })
  })

  it('counts episodes of an exact id only', () => {
    const ds = [{ repo_id: 'local/a', total_episodes: 4 }]
    expect(episodesOf(ds, 'local/a')).toBe(4)
    expect(episodesOf(ds, 'local/A')).toBe(0)
  })

  it('fallback checkpoint path', () => {
    expect(fallbackCheckpointPath({ workspaceDir: '/ws', outputDir: 'outputs/act_x' })).toBe(
      '/ws/outputs/act_x/checkpoints/050000/pretrained_model',
    )
  })
})

describe('describeCheckpoint', () => {
  const long = '/' + 'd'.repeat(60) + '/model.safetensors'
  it.each([
    ['', '未指定模型', '', ''],
    [
      '/ws/outputs/act_x/checkpoints/050000/pretrained_model',
      '第 50,000 步权重 (050000)',
      '50000 步',
      'outputs/act_x/checkpoints/050000/pretrained_model',
    ],
    ['/ws/outputs/act_x/checkpoints/last/pretrained_model', '最新保存权重 (last)', '最新', 'outputs/act_x/checkpoints/last/pretrained_model'],
    ['/r/checkpoints/best_1/pretrained_model', '检查点: best_1', 'best_1', '/r/checkpoints/best_1/pretrained_model'],
    ['/r/act/pretrained_model', '输出目录最终模型 (pretrained_model)', '最终', '/r/act/pretrained_model'],
    ['/r/weights/', '权重文件: model', '', '/r/weights/'],
    [long, '权重文件: model.safetensors', '', '...' + long.slice(-50)],
    // Windows separators are not recognised.
    ['C:\\ws\\outputs\\a\\checkpoints\\050000', '权重文件: C:\\ws\\outputs\\a\\checkpoints\\050000', '', 'C:\\ws\\outputs\\a\\checkpoints\\050000'],
    // the first "checkpoints/" and the first "/outputs/" count
    ['/outputs/x/checkpoints/7/checkpoints/last', '第 7 步权重 (7)', '7 步', 'outputs/x/checkpoints/7/checkpoints/last'],
  ])('%j', (path, title, badge, sub) => {
    expect(describeCheckpoint(path)).toEqual({ title, badge, sub })
  })

  it('shortens by length only beyond 55 characters', () => {
    const p55 = '/' + 'a'.repeat(54)
    const p56 = '/' + 'a'.repeat(55)
    expect(describeCheckpoint(p55).sub).toBe(p55)
    expect(describeCheckpoint(p56).sub).toBe('...' + 'a'.repeat(50))
  })

  it('keeps huge step numbers exact', () => {
    expect(describeCheckpoint('/x/checkpoints/12345678901234567890').badge).toBe('12345678901234567890 步')
  })
})
