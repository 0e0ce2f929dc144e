// The programs the hardware doctor asks the page shell to run: clone, update,
// install uv, set up the environment. Each runs in the workspace folder with
// the terminal panel expanded.
import type { RunCommandRequest, SystemInfoView } from '../app/shell/types'

export interface FixUpContext {
  systemInfo: Pick<SystemInfoView, 'os' | 'defaultShell'>
  workspaceDir: string
  /** false: detection found no workspace, so workspaceDir is no folder of the user's */
  hasWorkspace: boolean
  repositoryUrl: string
  uvInstallPs1Url: string
  uvInstallShUrl: string
}

export const ENVIRONMENT_SETUP_LINE =
  'export PATH="$HOME/.local/bin:$HOME/.cargo/bin:$PATH" && cd lerobot_corvanthe && uv sync --locked --extra all && uv pip install pyzmq feetech-servo-sdk'

function shellOf(ctx: FixUpContext): string {
  return ctx.systemInfo.defaultShell || '/bin/bash'
}

function request(ctx: FixUpContext, title: string, script: string, args: string[]): RunCommandRequest {
  return { title, script, args, cwd: ctx.workspaceDir, expandTerminal: true }
}

/** Where the clone goes when there is no workspace, as the doctor names it. */
export const HOME_WORKSPACE_SHOWN = '~/work/corvanthe'
// The same folder for the shell: its $HOME is the HOME the core's detection
// reads, and the quotes keep a home path with spaces whole.
const HOME_WORKSPACE_QUOTED = '"$HOME/work/corvanthe"'

export function cloneRun(ctx: FixUpContext): RunCommandRequest {
  const clone = `git clone ${ctx.repositoryUrl}`
  // With no workspace the run would start in the home folder and leave the
  // checkout where detection never looks; it goes where detection looks first
  // among the home folder's places.
  const line = ctx.hasWorkspace ? clone : `mkdir -p ${HOME_WORKSPACE_QUOTED} && cd ${HOME_WORKSPACE_QUOTED} && ${clone}`
  return request(ctx, '拉取官方算法代码仓库 (git clone)', shellOf(ctx), ['-c', line])
}

export function updateRun(ctx: FixUpContext): RunCommandRequest {
  return request(ctx, '更新官方算法代码仓库 (git pull)', shellOf(ctx), ['-c', 'cd lerobot_corvanthe && git pull origin main'])
}

export function installUvRun(ctx: FixUpContext): RunCommandRequest {
  const title = '安装现代包管理工具 (uv)'
  if (ctx.systemInfo.os === 'windows') {
    return request(ctx, title, 'powershell.exe', ['-ExecutionPolicy', 'ByPass', '-c', `irm ${ctx.uvInstallPs1Url} | iex`])
  }
  // The script runs as soon as it arrives: fetch it over HTTPS only, also
  // after a redirect, so nobody on the way can swap it. A pipeline ends with
  // its last command's status, so without pipefail a failed download would
  // end as a success of the shell that read nothing.
  return request(ctx, title, shellOf(ctx), ['-c', `set -o pipefail; curl --proto '=https' --tlsv1.2 -LsSf ${ctx.uvInstallShUrl} | sh`])
}

export function environmentSetupRun(ctx: FixUpContext): RunCommandRequest {
  return request(ctx, '一键配置算法环境 (uv sync & dependencies)', shellOf(ctx), ['-c', ENVIRONMENT_SETUP_LINE])
}
