// What the hardware doctor derives from the findings: labels, badges, the
// banner, and the port rules of a scan and of binding by unplugging.
import type { BadgeVariant } from '../app/widgets'
import type { GitStatus, PythonEnvStatus } from '../app/shell/types'

/** A text in both page languages: [Chinese, English]. */
export type Pair = readonly [zh: string, en: string]

export const pick = (pair: Pair, isZh: boolean): string => (isZh ? pair[0] : pair[1])

/** The text after the last "/", or the whole text when nothing follows it. */
export function afterLastSlash(port: string): string {
  const tail = port.slice(port.lastIndexOf('/') + 1)
  return tail === '' ? port : tail
}

/** The text after the last "/", even when that is empty (the binding messages). */
export function strictlyAfterLastSlash(port: string): string {
  return port.slice(port.lastIndexOf('/') + 1)
}

/** How a leader-arm port shows on its card: the device name, or "Unbound". */
export function portLabel(port: string | undefined, isZh: boolean): string {
  return port ? afterLastSlash(port) : pick(['未绑定', 'Unbound'], isZh)
}

/**
 * The interpreter line: the checked interpreter, else the configured one, with
 * the workspace folder shown as ".". An empty workspace folder is not looked
 * for (it would put a "." in front of every path).
 */
export function interpreterLabel(checked: string, configured: string, workspaceDir: string, isZh: boolean): string {
  const path = checked || configured
  if (!path) return pick(['未配置', 'Not configured'], isZh)
  return workspaceDir ? path.replace(workspaceDir, '.') : path
}

export type Tone = 'green' | 'blue' | 'amber' | 'grey'

export interface GitView {
  installed: boolean
  present: boolean
  behind: number
  upToDate: boolean
  branch: string
  commit: string
  message: string
}

export function gitView(git: GitStatus): GitView {
  const behind = git.commits_behind ?? 0
  return {
    installed: git.git_installed,
    present: git.repo_exists,
    behind,
    upToDate: git.is_up_to_date && behind === 0,
    branch: git.current_branch || 'main',
    commit: git.current_commit || '',
    message: git.commit_message || '',
  }
}

export function gitIconTone(git: GitView): Tone {
  if (!git.present) return 'amber'
  return git.upToDate ? 'green' : 'blue'
}

export function gitBadge(git: GitView): { variant: BadgeVariant; text: Pair } {
  if (!git.installed) return { variant: 'destructive', text: ['未安装 Git', 'Git Missing'] }
  if (!git.present) return { variant: 'warning', text: ['待下载', 'Pending Clone'] }
  if (git.behind > 0) return { variant: 'warning', text: [`落后 ${git.behind} 提交`, `${git.behind} behind`] }
  return { variant: 'success', text: ['已是最新', 'Up to date'] }
}

export function pythonBadge(python: PythonEnvStatus): { variant: BadgeVariant; text: Pair } {
  if (python.is_ready) return { variant: 'success', text: ['已就绪', 'Ready'] }
  if (python.uv_installed) return { variant: 'warning', text: ['待配置依赖', 'Deps Pending'] }
  return { variant: 'warning', text: ['缺少 uv', 'Missing uv'] }
}

export interface Readiness {
  gitInstalled: boolean
  repoPresent: boolean
  pythonReady: boolean
  armsReady: boolean
  hostReachable: boolean
  allReady: boolean
}

/** The banner under the cards: the first line whose condition holds, and its colour. */
export function banner(r: Readiness): { text: Pair; tone: Tone } {
  const text: Pair = !r.gitInstalled
    ? ['系统尚未检测到 Git，请先在终端安装 Git 命令行工具以校验官方代码版本', 'Git not detected. Please install Git to verify codebase.']
    : !r.repoPresent
      ? [
          '请点击上方「一键拉取代码仓库」，Studio 将在底部终端自动下载官方 lerobot_corvanthe 代码',
          'Click "Clone Repository" above to download official lerobot_corvanthe code.',
        ]
      : !r.pythonReady
        ? [
            '请点击上方「一键配置算法环境」，Studio 将自动安装 PyTorch 及舵机通信依赖',
            'Click "Setup Environment" above to install PyTorch and dependencies.',
          ]
        : !r.armsReady
          ? [
              '请将两只主控臂 USB 线插入电脑并接通 12V 供电，然后点右上角「重新体检」',
              'Connect both leader arms via USB with 12V power, then click "Recheck".',
            ]
          : !r.hostReachable
            ? [
                '软件算法环境与双主臂已就绪（暂未连接大机器人主机，仍可直接点「下一步」校准主臂）',
                'Leader arms and environment ready. You can proceed to calibration.',
              ]
            : [
                '软件算法环境与硬件物理连线全部就绪，请点击右下角「下一步」',
                'Software environment and hardware connectivity ready. Click "Next" below.',
              ]
  const tone: Tone =
    r.allReady && r.armsReady && r.hostReachable
      ? 'green'
      : !r.repoPresent || !r.pythonReady
        ? 'blue'
        : r.armsReady
          ? 'grey'
          : 'amber'
  return { text, tone }
}

export interface ArmPorts {
  left: string
  right: string
}

/**
 * After a scan: the first two scanned ports replace the configured pair when
 * the scan found two or more and the pair is not two distinct scanned ports.
 */
export function portsAfterScan(scanned: readonly string[], configured: ArmPorts): ArmPorts | null {
  if (scanned.length < 2) return null
  const { left, right } = configured
  if (scanned.includes(left) && scanned.includes(right) && left !== right) return null
  return { left: scanned[0], right: scanned[1] }
}

export type BindingOutcome =
  | { kind: 'removed'; ports: ArmPorts }
  | { kind: 'added'; ports: ArmPorts }
  | { kind: 'unchanged' }

/**
 * Binding by unplugging: the left arm is the one port that went away between
 * the two scans (or, failing that, the one that appeared); the right arm is
 * another port of the scan that still holds it.
 */
export function bindByUnplugging(baseline: readonly string[], current: readonly string[], configuredRight: string): BindingOutcome {
  const removed = baseline.filter((p) => !current.includes(p))
  const added = current.filter((p) => !baseline.includes(p))
  if (removed.length === 1) {
    const left = removed[0]
    return { kind: 'removed', ports: { left, right: current.find((p) => p !== left) ?? configuredRight } }
  }
  if (added.length === 1) {
    const left = added[0]
    return { kind: 'added', ports: { left, right: baseline.find((p) => p !== left) ?? configuredRight } }
  }
  return { kind: 'unchanged' }
}

/** The messages of binding by unplugging, in the page language. */
export const bindingText = {
  stepOne: [
    '第 1 步：请拔掉【左边主臂】的 USB 线，然后点击右上角「确认绑定」',
    'Step 1: Unplug the [Left Leader Arm] USB cable, then click "Confirm Bind"',
  ] as Pair,
  scanFailed: (error: string): Pair => [`扫描失败: ${error}`, `Scan failed: ${error}`],
  removed: ({ left, right }: ArmPorts): Pair => {
    const [l, r] = [strictlyAfterLastSlash(left), strictlyAfterLastSlash(right)]
    return [`✔ 识别成功：左臂=${l}，右臂=${r}（请把左臂 USB 重新插回）`, `Identified: Left=${l}, Right=${r} (Please replug Left arm USB)`]
  },
  added: ({ left, right }: ArmPorts): Pair => {
    const [l, r] = [strictlyAfterLastSlash(left), strictlyAfterLastSlash(right)]
    return [`✔ 识别成功：左臂=${l}，右臂=${r}`, `Identified: Left=${l}, Right=${r}`]
  },
  unchanged: ['未检测到端口变化，请拔掉左臂 USB 后再点确认', 'No port change detected. Please unplug Left arm USB and click confirm again.'] as Pair,
  detectError: (error: string): Pair => [`识别异常: ${error}`, `Detect error: ${error}`],
  armsNotReady: [
    '左右主控臂尚未就绪，请插好两只主臂 USB 线并通电后再进入校准',
    'Leader arms not ready. Please connect both arms via USB and power on before calibration.',
  ] as Pair,
}

/** The swap message, Chinese in both page languages. */
export function swappedText({ left, right }: ArmPorts): string {
  return `已对调：左臂 ${afterLastSlash(left)}，右臂 ${afterLastSlash(right)}`
}

/** The command that installs git on the system the page runs on. */
export function gitInstallCommand(os: string): string {
  if (os === 'macos') return 'xcode-select --install'
  if (os === 'linux') return 'sudo apt update && sudo apt install -y git'
  return 'winget install --id Git.Git -e --source winget'
}

export const SERIAL_PERMISSION_COMMAND = 'sudo usermod -aG dialout $USER && sudo chmod 666 /dev/ttyACM*'

/** Text of an unknown rejection, for the binding messages. */
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message
  return typeof error === 'string' ? error : String(error)
}
