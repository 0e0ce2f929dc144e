import { reactive, ref, type Ref } from 'vue'
import type { StudioConfig } from '../storage'
import { createReplaceConfirmation } from '../../terminal/replaceConfirmation'
import { createRunPlumbing, documentHasOpenDialog, initialRunState, type Invoke, type RunPanel } from '../../terminal/runPlumbing'
import {
  placeholderHardwareStatus,
  placeholderSoftwareEnv,
  placeholderSystemInfo,
  toHardwareStatusView,
  toSystemInfoView,
} from './placeholders'
import {
  applyStageMarks,
  chooseCheckpoint,
  completedAfterNext,
  isStageDone as stageDone,
  isStageNumber,
  portDefaultsForOs,
  portsFromDetected,
} from './stages'
import type {
  AppVersionInfo,
  DatasetInfo,
  HardwareStatus,
  SoftwareEnvStatus,
  StageNumber,
  SystemInfo,
  UpdateCheckResult,
  WorkspaceInfo,
} from './types'

export interface StudioShellDeps {
  invoke: Invoke
  config: Ref<StudioConfig>
  currentStep: Ref<number>
  completedStages: Ref<number[]>
  terminal: () => RunPanel | null | undefined
}

export interface DialogFlags {
  settings: boolean
  update: boolean
  feedback: boolean
  changelog: boolean
}

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v)

function asWorkspaceInfo(value: unknown): WorkspaceInfo {
  if (
    !isRecord(value) ||
    !Array.isArray(value.detected_ports) ||
    !Array.isArray(value.checkpoints) ||
    !Array.isArray(value.datasets)
  ) {
    throw new Error('malformed workspace reply')
  }
  return value as unknown as WorkspaceInfo
}

function asSoftwareEnv(value: unknown): SoftwareEnvStatus {
  if (!isRecord(value) || !isRecord(value.git) || !isRecord(value.python)) throw new Error('malformed environment reply')
  return value as unknown as SoftwareEnvStatus
}

/** Numbers the checks of one kind as they start and tells whether one is still the newest. */
export function newestWins() {
  let newest = 0
  return {
    start: (): number => ++newest,
    isNewest: (check: number): boolean => check === newest,
  }
}

// Everything the page shell owns besides its layout: findings, the run state,
// start-up, refreshes and stage navigation. Every native call goes through `invoke`.
export function createStudioShell(deps: StudioShellDeps) {
  const { invoke, config, currentStep, completedStages } = deps

  const systemInfo = ref(placeholderSystemInfo())
  const hardwareStatus = ref(placeholderHardwareStatus())
  const softwareEnv = ref(placeholderSoftwareEnv())
  const checkpoints = ref<string[]>([])
  const datasets = ref<DatasetInfo[]>([])
  const calibrationExists = ref(false)
  const refusedWorkspaceDir = ref('')
  // Whether the last detection found a workspace: the one place the page
  // knows it. Until one is found the paths held are no folder of the user's
  // (the page's defaults), and a clone goes where detection will find it.
  const hasWorkspace = ref(false)
  const isChecking = ref(false)
  const isCheckingEnv = ref(false)
  const run = reactive(initialRunState())
  const appVersion = ref('0.1.0')
  const updateInfo = ref<UpdateCheckResult | null>(null)
  const dialogs = reactive<DialogFlags>({ settings: false, update: false, feedback: false, changelog: false })

  // Replaces the record only when a field really changes, so that a start-up
  // that changes nothing stores nothing.
  function setConfig(changes: Partial<StudioConfig>) {
    const current = config.value
    const differs = (Object.keys(changes) as (keyof StudioConfig)[]).some((k) => changes[k] !== current[k])
    if (differs) config.value = { ...current, ...changes }
  }

  // Returns whether the paths were taken from this reply.
  function takeFindings(info: WorkspaceInfo): boolean {
    const found = typeof info.workspace_dir === 'string' && info.workspace_dir !== ''
    // The detected paths replace the held ones only when the page held none
    // of the user's: at start, and when a missing workspace turns up (a clone
    // has just made it). Paths chosen in the settings stay otherwise.
    const takePaths = found && !hasWorkspace.value
    if (takePaths) setConfig({ workspaceDir: info.workspace_dir, lerobotDir: info.lerobot_dir, pythonPath: info.python_path })
    hasWorkspace.value = found
    checkpoints.value = [...info.checkpoints]
    calibrationExists.value = info.calibration_exists === true
    datasets.value = [...info.datasets]
    refusedWorkspaceDir.value = typeof info.refused_workspace_dir === 'string' ? info.refused_workspace_dir : ''
    const marked = applyStageMarks(completedStages.value, info)
    if (marked.length !== completedStages.value.length) completedStages.value = marked
    return takePaths
  }

  async function loadSystemAndWorkspace(): Promise<void> {
    try {
      const system = await invoke('cmd_get_system_info')
      if (!isRecord(system)) throw new Error('malformed system reply')
      systemInfo.value = toSystemInfoView(system as unknown as SystemInfo)

      setConfig(portDefaultsForOs(systemInfo.value.os, config.value))

      const info = asWorkspaceInfo(await invoke('cmd_detect_workspace_env'))
      // No workspace found (the start folder was refused): the paths held stay.
      takeFindings(info)

      const chosen = chooseCheckpoint(info.checkpoints, config.value.selectedCheckpoint, config.value.workspaceDir, config.value.outputDir)
      const detected = portsFromDetected(info.detected_ports, config.value)
      setConfig({ selectedCheckpoint: chosen, ...detected })
    } catch (error) {
      console.warn('Failed to load system or workspace info:', error)
    }
  }

  async function refreshWorkspace(): Promise<void> {
    let tookPaths = false
    try {
      tookPaths = takeFindings(asWorkspaceInfo(await invoke('cmd_detect_workspace_env')))
    } catch {
      // A later refresh will try again; the last findings stay.
      return
    }
    // A check begun meanwhile looked at the old paths; the newest one decides.
    if (tookPaths) await checkSoftwareEnv()
  }

  // A check raises its flag while it runs; a failure goes to the console and
  // leaves the previous finding in place.
  async function checking(flag: Ref<boolean>, failure: string, body: () => Promise<void>): Promise<void> {
    flag.value = true
    try {
      await body()
    } catch (error) {
      console.warn(failure, error)
    } finally {
      flag.value = false
    }
  }

  // Checks of one kind overlap (every keystroke in an address field starts
  // one); only the newest started may change the findings, so that a slow
  // reply about an address the user has since changed never shows.
  const hardwareChecks = newestWins()
  const environmentChecks = newestWins()

  function checkHardware(): Promise<void> {
    return checking(isChecking, 'Failed to check hardware status:', async () => {
      const check = hardwareChecks.start()
      const reply = await invoke('cmd_get_hardware_status', {
        piIp: config.value.piIp,
        leftPort: config.value.leftMasterPort,
        rightPort: config.value.rightMasterPort,
      })
      if (hardwareChecks.isNewest(check)) hardwareStatus.value = toHardwareStatusView(reply as HardwareStatus)
    })
  }

  function checkSoftwareEnv(): Promise<void> {
    return checking(isCheckingEnv, 'Failed to check software env:', async () => {
      const check = environmentChecks.start()
      const { workspaceDir, lerobotDir, pythonPath } = config.value
      const env = asSoftwareEnv(
        await invoke('cmd_check_software_env', {
          workspaceDir: workspaceDir || null,
          lerobotDir: lerobotDir || null,
          configuredPython: pythonPath || null,
        }),
      )
      if (!environmentChecks.isNewest(check)) return
      softwareEnv.value = env
      const found = env.python.python_path
      if (env.python.python_installed === true && typeof found === 'string' && found !== '') {
        setConfig({ pythonPath: found })
      }
    })
  }

  async function gitFetch(): Promise<void> {
    isCheckingEnv.value = true
    try {
      await invoke('cmd_git_fetch_origin', { lerobotDir: config.value.lerobotDir || null })
    } catch (error) {
      console.error('Git fetch failed:', error)
    }
    await checkSoftwareEnv()
    isCheckingEnv.value = false
  }

  async function checkUpdateSilently(): Promise<void> {
    try {
      const version = (await invoke('cmd_get_app_version')) as AppVersionInfo | null
      if (typeof version?.version === 'string' && version.version !== '') appVersion.value = version.version
      const result = (await invoke('cmd_check_app_update', { customUrl: null })) as UpdateCheckResult | null
      if (result?.has_update === true) {
        updateInfo.value = result
        dialogs.update = true
      }
    } catch {
      // Silent by design: the settings dialog offers a check that reports.
    }
  }

  const replaceConfirmation = createReplaceConfirmation()

  const plumbing = createRunPlumbing({
    invoke,
    state: run,
    panel: deps.terminal,
    currentStep: () => (isStageNumber(currentStep.value) ? currentStep.value : 1),
    workspaceDir: () => config.value.workspaceDir,
    defaultShell: () => systemInfo.value.defaultShell,
    refreshWorkspace,
    checkSoftwareEnv,
    confirmEnd: replaceConfirmation.ask,
    // Every dialog of the page, the doctor's own included, is a dialog panel in the document.
    isDialogOpen: () => typeof document !== 'undefined' && documentHasOpenDialog(document),
  })

  async function gotoStage(n: StageNumber): Promise<void> {
    if (!(await plumbing.stopOnLeave(n))) return
    currentStep.value = n
    void refreshWorkspace()
  }

  async function nextStage(n: StageNumber): Promise<void> {
    const next = completedAfterNext(completedStages.value, n)
    if (next.length !== completedStages.value.length) completedStages.value = next
    if (n < 5) await gotoStage((n + 1) as StageNumber)
  }

  function isStageDone(n: number): boolean {
    return stageDone(n, {
      hardwareStatus: hardwareStatus.value,
      softwareEnv: softwareEnv.value,
      calibrationExists: calibrationExists.value,
      datasets: datasets.value,
      checkpoints: checkpoints.value,
      completedStages: completedStages.value,
    })
  }

  // Whether stage n's screen sees its own program running.
  function stageIsRunning(n: StageNumber): boolean {
    return run.isRunning && run.runningStage === n
  }

  async function startUp(): Promise<void> {
    await loadSystemAndWorkspace()
    await Promise.all([checkHardware(), checkSoftwareEnv()])
    void checkUpdateSilently()
  }

  return {
    config,
    currentStep,
    completedStages,
    systemInfo,
    hardwareStatus,
    softwareEnv,
    checkpoints,
    datasets,
    calibrationExists,
    refusedWorkspaceDir,
    hasWorkspace,
    isChecking,
    isCheckingEnv,
    run,
    appVersion,
    updateInfo,
    dialogs,
    replaceConfirmation,
    loadSystemAndWorkspace,
    refreshWorkspace,
    checkHardware,
    checkSoftwareEnv,
    gitFetch,
    checkUpdateSilently,
    gotoStage,
    nextStage,
    isStageDone,
    stageIsRunning,
    startUp,
    ...plumbing,
  }
}

export type StudioShell = ReturnType<typeof createStudioShell>
