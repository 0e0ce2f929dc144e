// The browser tests' loopback guard: what the relay checks before it starts a
// studio-bridge and before it hands one a request, and the page settings every
// test starts from, so that nothing a test does reaches past this machine.
import { spawnSync } from 'node:child_process'
import { existsSync, readFileSync } from 'node:fs'
import { createRequire } from 'node:module'
import { dirname, join, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'

const require = createRequire(import.meta.url)
export const rules = require('./loopback-rules.cjs')

/** The robot-host address the tests give the page unless a case says otherwise. */
export const LOOPBACK_ROBOT_HOST = '127.0.0.1'
const CONFIG_KEY = 'corvanthe_studio_config_v2'

/**
 * Seeds every page of `context` with settings that point the robot host at
 * loopback, where the page has no stored settings yet (a reload keeps what
 * the page stored).
 */
export async function seedLoopbackSettings(context, settings = { piIp: LOOPBACK_ROBOT_HOST }) {
  await context.addInitScript(
    ([key, value]) => {
      try {
        if (localStorage.getItem(key) === null) localStorage.setItem(key, value)
      } catch {}
    },
    [CONFIG_KEY, JSON.stringify(settings)],
  )
}

/**
 * The deployment configuration a studio-bridge started with `args` and `env`
 * reads, found the way the core finds it: `--config FILE`, else
 * $CORVANTHE_STUDIO_CONFIG, else corvanthe-studio.json beside the program.
 * Returns { file, settings } (settings null when there is no readable file).
 */
export function deploymentSettingsFor(bridgePath, args = [], env = process.env) {
  const at = args.indexOf('--config')
  const file =
    at >= 0 && at + 1 < args.length
      ? args[at + 1]
      : env.CORVANTHE_STUDIO_CONFIG || join(dirname(bridgePath), 'corvanthe-studio.json')
  if (!existsSync(file)) return { file, settings: null }
  try {
    const settings = JSON.parse(readFileSync(file, 'utf8'))
    return { file, settings: settings && typeof settings === 'object' && !Array.isArray(settings) ? settings : null }
  } catch {
    return { file, settings: null }
  }
}

/** The guard's message for a case, naming the case and what was refused. */
export function guardMessage(caseName, what) {
  return `loopback guard: ${caseName ? `test "${caseName}"` : 'a run without a test name'} ${what}; tests may only use loopback addresses (127.0.0.0/8, ::1, localhost)`
}

/** The refusals for a deployment configuration, as guard messages (empty when it is all loopback). */
export function deploymentRefusals(caseName, { file, settings }) {
  return rules
    .deploymentProblems(settings)
    .map(({ key, problem }) => guardMessage(caseName, `started the native core with ${file}, which names as ${key} ${problem}`))
}

/** The refusal for one request line, as a guard message, or null when the line may pass. */
export function requestRefusal(caseName, line, settings) {
  let request
  try {
    request = JSON.parse(line)
  } catch {
    return null // the core answers a malformed line itself, without using any address
  }
  const found = rules.requestProblem(request, settings)
  return found && guardMessage(caseName, `sent ${found.cmd} with ${found.key} ${found.problem}`)
}

/**
 * For a script run by hand (a benchmark): unless it already runs under
 * scripts/loopback-only.sh, runs this same script again under it, where only
 * loopback exists, and ends with its exit status.
 */
export function rerunLoopbackOnly() {
  if (process.env.STUDIO_LOOPBACK_ONLY) return
  const script = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..', 'scripts', 'loopback-only.sh')
  const run = spawnSync(script, [process.execPath, ...process.argv.slice(1)], { stdio: 'inherit' })
  process.exit(run.status ?? 1)
}
