import { ref } from 'vue'
import type { StudioConfig } from '../app/storage'
import { bindByUnplugging, bindingText, errorText, pick, portsAfterScan, swappedText, type ArmPorts, type Pair } from './doctorRules'

export interface PortBindingDeps {
  scan: () => Promise<string[]>
  /** the settings as the screen holds them now */
  config: () => StudioConfig
  setConfig: (next: StudioConfig) => void
  refresh: () => void
  isZh: () => boolean
}

/**
 * The leader-arm ports of the hardware doctor: scans, the swap, and binding by
 * unplugging the left arm between two scans.
 */
export function usePortBinding(deps: PortBindingDeps) {
  const scannedPorts = ref<string[]>([])
  const bindingMode = ref(false)
  const baselinePorts = ref<string[]>([])
  // The message under the leader-arm card: a pair follows the page language, a
  // plain text (the swap message) is Chinese in both.
  const message = ref<Pair | string>('')

  function assign({ left, right }: ArmPorts): void {
    deps.setConfig({ ...deps.config(), leftMasterPort: left, rightMasterPort: right })
  }

  /** Scans; a scan of two or more ports replaces a pair that is not two distinct scanned ports. */
  async function scanPorts(): Promise<void> {
    try {
      const ports = await deps.scan()
      scannedPorts.value = ports
      const config = deps.config()
      const next = portsAfterScan(ports, { left: config.leftMasterPort, right: config.rightMasterPort })
      if (next) assign(next)
    } catch {
      // a failed scan changes nothing and shows nothing
    }
    deps.refresh()
  }

  function swapArmPorts(): void {
    const config = deps.config()
    const swapped = { left: config.rightMasterPort ?? '', right: config.leftMasterPort ?? '' }
    assign(swapped)
    message.value = swappedText(swapped)
    deps.refresh()
  }

  async function startPlugDetect(): Promise<void> {
    message.value = ''
    try {
      baselinePorts.value = await deps.scan()
      bindingMode.value = true
      message.value = bindingText.stepOne
    } catch (error) {
      message.value = bindingText.scanFailed(errorText(error))
    }
  }

  async function confirmPlugDetect(): Promise<void> {
    try {
      const current = await deps.scan()
      const outcome = bindByUnplugging(baselinePorts.value, current, deps.config().rightMasterPort)
      if (outcome.kind === 'unchanged') {
        message.value = bindingText.unchanged
      } else {
        assign(outcome.ports)
        message.value = outcome.kind === 'removed' ? bindingText.removed(outcome.ports) : bindingText.added(outcome.ports)
      }
    } catch (error) {
      message.value = bindingText.detectError(errorText(error))
      bindingMode.value = false
      return
    }
    bindingMode.value = false
    // may reassign the ports again by its own rule
    await scanPorts()
  }

  const messageText = (): string => (typeof message.value === 'string' ? message.value : pick(message.value, deps.isZh()))

  function showMessage(text: Pair): void {
    message.value = text
  }

  return { scannedPorts, bindingMode, baselinePorts, messageText, showMessage, scanPorts, swapArmPorts, startPlugDetect, confirmPlugDetect }
}
