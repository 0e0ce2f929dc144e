// The hardware doctor's derived values: badges, banner and colours, labels,
// the scan and binding rules, and the exact fix-up run requests.
import { execFileSync } from 'node:child_process'
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { describe, expect, it } from 'vitest'
import { placeholderSoftwareEnv } from '../app/shell/placeholders'
import type { GitStatus } from '../app/shell/types'
import {
  banner,
  bindByUnplugging,
  bindingText,
  gitBadge,
  gitIconTone,
  gitView,
  interpreterLabel,
  portLabel,
  portsAfterScan,
  pythonBadge,
  swappedText,
  type Readiness,
} from './doctorRules'
import { cloneRun, environmentSetupRun, installUvRun, updateRun, type FixUpContext } from './fixUpRuns'

function git(over: Partial<GitStatus>): GitStatus {
  return { ...placeholderSoftwareEnv().git, git_installed: true, repo_exists: true, is_up_to_date: true, commits_behind: 0, ...over }
}

describe('git card', () => {
  it.each([
    [{ git_installed: false, repo_exists: false }, 'destructive', '未安装 Git', 'Git Missing', 'amber'],
    [{ repo_exists: false }, 'warning', '待下载', 'Pending Clone', 'amber'],
    [{ commits_behind: 3, is_up_to_date: false }, 'warning', '落后 3 提交', '3 behind', 'blue'],
    // not up to date by the flag alone: the badge says so, the icon does not
    [{ commits_behind: 0, is_up_to_date: false }, 'success', '已是最新', 'Up to date', 'blue'],
    [{ commits_behind: undefined as unknown as number }, 'success', '已是最新', 'Up to date', 'green'],
    [{}, 'success', '已是最新', 'Up to date', 'green'],
  ])('%j gives the %s badge "%s" / "%s" and a %s icon', (over, variant, zh, en, tone) => {
    const view = gitView(git(over))
    expect(gitBadge(view)).toEqual({ variant, text: [zh, en] })
    expect(gitIconTone(view)).toBe(tone)
  })

  it('falls back to branch main and an empty commit', () => {
    expect(gitView(git({ current_branch: '', current_commit: '' }))).toMatchObject({ branch: 'main', commit: '', behind: 0 })
  })
})

describe('python badge', () => {
  it.each([
    [true, true, 'success', 'Ready'],
    [false, true, 'warning', 'Deps Pending'],
    [false, false, 'warning', 'Missing uv'],
  ])('ready %s, uv %s: %s "%s"', (isReady, uv, variant, en) => {
    const python = { ...placeholderSoftwareEnv().python, is_ready: isReady, uv_installed: uv }
    expect(pythonBadge(python)).toMatchObject({ variant, text: [expect.any(String), en] })
  })
})

describe('banner', () => {
  const ready: Readiness = { gitInstalled: true, repoPresent: true, pythonReady: true, armsReady: true, hostReachable: true, allReady: true }
  it.each<[Partial<Readiness>, string, string]>([
    [{ gitInstalled: false, repoPresent: false, pythonReady: false, armsReady: false, allReady: false }, 'Git not detected', 'blue'],
    [{ gitInstalled: false, allReady: false }, 'Git not detected', 'grey'],
    [{ repoPresent: false, allReady: false }, 'Clone Repository', 'blue'],
    [{ pythonReady: false, allReady: false }, 'Setup Environment', 'blue'],
    [{ armsReady: false }, 'Connect both leader arms', 'amber'],
    [{ armsReady: false, hostReachable: false }, 'Connect both leader arms', 'amber'],
    [{ hostReachable: false }, 'proceed to calibration', 'grey'],
    [{}, 'connectivity ready', 'green'],
    // all the parts say ready but the environment check does not
    [{ allReady: false }, 'connectivity ready', 'grey'],
  ])('%j: "%s", %s', (over, text, tone) => {
    const b = banner({ ...ready, ...over })
    expect(b.text[1]).toContain(text)
    expect(b.tone).toBe(tone)
  })
})

describe('labels', () => {
  it.each([
    ['/dev/ttyACM0', 'ttyACM0'],
    ['COM3', 'COM3'],
    ['/dev/', '/dev/'],
    ['', 'Unbound'],
  ])('port %j shows as %j', (port, label) => {
    expect(portLabel(port, false)).toBe(label)
  })

  it.each([
    ['C:\\ws\\.venv\\Scripts\\python.exe', '', 'C:\\ws', '.\\.venv\\Scripts\\python.exe'],
    ['', '/ws/.venv/bin/python', '/ws', './.venv/bin/python'],
    ['/ws/a/ws/bin/python', '', '/ws', './a/ws/bin/python'],
    ['/usr/bin/python3', '', '', '/usr/bin/python3'],
    ['', '', '/ws', 'Not configured'],
  ])('interpreter %j (configured %j, workspace %j) shows as %j', (checked, configured, workspace, label) => {
    expect(interpreterLabel(checked, configured, workspace, false)).toBe(label)
  })

  it('the swap message cuts each port after its last slash, Chinese in both languages', () => {
    expect(swappedText({ left: '/dev/ttyUSB1', right: 'COM3' })).toBe('已对调：左臂 ttyUSB1，右臂 COM3')
  })
})

describe('ports after a scan', () => {
  it.each<[string[], [string, string], [string, string] | null]>([
    [['COM3', 'COM4'], ['COM3', 'COM3'], ['COM3', 'COM4']],
    [['COM3', 'COM4'], ['COM4', 'COM3'], null],
    [['COM3', 'COM4'], ['COM3', 'COM9'], ['COM3', 'COM4']],
    [['COM3', 'COM4', 'COM5'], ['COM9', 'COM4'], ['COM3', 'COM4']],
    [['COM3'], ['COM7', 'COM8'], null],
    [[], ['', ''], null],
  ])('scan %j with %j assigns %j', (scanned, [left, right], expected) => {
    const next = portsAfterScan(scanned, { left, right })
    expect(next && [next.left, next.right]).toEqual(expected)
  })
})

describe('binding by unplugging', () => {
  it.each<[string[], string[], string, ReturnType<typeof bindByUnplugging>]>([
    [['COM3', 'COM4'], ['COM4'], 'COM9', { kind: 'removed', ports: { left: 'COM3', right: 'COM4' } }],
    [['COM3'], [], 'COM9', { kind: 'removed', ports: { left: 'COM3', right: 'COM9' } }],
    [['COM4'], ['COM3', 'COM4'], 'COM9', { kind: 'added', ports: { left: 'COM3', right: 'COM4' } }],
    [[], ['COM3'], 'COM9', { kind: 'added', ports: { left: 'COM3', right: 'COM9' } }],
    [['COM3', 'COM4'], ['COM3', 'COM4'], 'COM9', { kind: 'unchanged' }],
    [['COM3', 'COM4'], [], 'COM9', { kind: 'unchanged' }],
    // one gone and one new: the removed port decides
    [['COM3', 'COM4'], ['COM4', 'COM5'], 'COM9', { kind: 'removed', ports: { left: 'COM3', right: 'COM4' } }],
  ])('baseline %j, now %j', (baseline, current, right, outcome) => {
    expect(bindByUnplugging(baseline, current, right)).toEqual(outcome)
  })

  it('names the ports after their last slash, even to nothing', () => {
    expect(bindingText.removed({ left: '/dev/ttyUSB0', right: '/dev/' })).toEqual([
      '✔ 识别成功：左臂=ttyUSB0，右臂=（请把左臂 USB 重新插回）',
      'Identified: Left=ttyUSB0, Right= (Please replug Left arm USB)',
    ])
    expect(bindingText.added({ left: 'COM3', right: 'COM4' })[1]).toBe('Identified: Left=COM3, Right=COM4')
  })
})

describe('fix-up runs', () => {
  const ctx = (os: string, defaultShell: string): FixUpContext => ({
    systemInfo: { os, defaultShell },
    workspaceDir: '/ws',
    hasWorkspace: true,
    repositoryUrl: 'https://git.example.com/corvanthe/lerobot_corvanthe.git',
    uvInstallPs1Url: 'https://uv.example/uv/install.ps1',
    uvInstallShUrl: 'https://uv.example/uv/install.sh',
  })
  const common = { cwd: '/ws', expandTerminal: true }

  it('clone, update and environment set-up run in the default shell, /bin/bash when none', () => {
    expect(cloneRun(ctx('linux', ''))).toEqual({
      title: '拉取官方算法代码仓库 (git clone)',
      script: '/bin/bash',
      args: ['-c', 'git clone https://git.example.com/corvanthe/lerobot_corvanthe.git'],
      ...common,
    })
    expect(updateRun(ctx('linux', '/bin/zsh'))).toEqual({
      title: '更新官方算法代码仓库 (git pull)',
      script: '/bin/zsh',
      args: ['-c', 'cd lerobot_corvanthe && git pull origin main'],
      ...common,
    })
    expect(environmentSetupRun(ctx('windows', 'powershell.exe'))).toEqual({
      title: '一键配置算法环境 (uv sync & dependencies)',
      script: 'powershell.exe',
      args: [
        '-c',
        'export PATH="$HOME/.local/bin:$HOME/.cargo/bin:$PATH" && cd lerobot_corvanthe && uv sync --locked --extra all && uv pip install pyzmq feetech-servo-sdk',
      ],
      ...common,
    })
  })

  it('with no workspace, clones into ~/work/corvanthe of the home folder the shell sees, made when missing', () => {
    const run = cloneRun({ ...ctx('linux', '/bin/sh'), hasWorkspace: false })
    expect(run).toMatchObject({ title: '拉取官方算法代码仓库 (git clone)', script: '/bin/sh', ...common })
    // The line itself, in a real shell with a HOME holding a space and a stand-in git.
    const root = mkdtempSync(join(tmpdir(), 'clone-line-'))
    try {
      const home = join(root, 'my home')
      const bin = join(root, 'bin')
      mkdirSync(home)
      mkdirSync(bin)
      writeFileSync(join(bin, 'git'), '#!/bin/sh\nprintf "%s|%s" "$PWD" "$*" > "$HOME/asked"\n', { mode: 0o755 })
      execFileSync('/bin/sh', run.args, { cwd: root, env: { HOME: home, PATH: `${bin}:/usr/bin:/bin` } })
      expect(readFileSync(join(home, 'asked'), 'utf8')).toBe(`${home}/work/corvanthe|clone https://git.example.com/corvanthe/lerobot_corvanthe.git`)
    } finally {
      rmSync(root, { recursive: true, force: true })
    }
  })

  it('installs uv with PowerShell on Windows and over HTTPS only elsewhere', () => {
    expect(installUvRun(ctx('windows', 'powershell.exe'))).toEqual({
      title: '安装现代包管理工具 (uv)',
      script: 'powershell.exe',
      args: ['-ExecutionPolicy', 'ByPass', '-c', 'irm https://uv.example/uv/install.ps1 | iex'],
      ...common,
    })
    expect(installUvRun(ctx('macos', '/bin/zsh'))).toMatchObject({
      script: '/bin/zsh',
      args: ['-c', "set -o pipefail; curl --proto '=https' --tlsv1.2 -LsSf https://uv.example/uv/install.sh | sh"],
    })
  })
})
