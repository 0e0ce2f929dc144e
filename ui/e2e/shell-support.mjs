// Helpers for the page-shell browser tests: a simulated workspace, the probe
// program, and reaching the page's own components from outside.
//
// The app exposes nothing for tests. To play a stage screen's part (sending
// `run-command` as a workflow would) the tests find the mounted component in
// Vue's tree and call its `emit`, which runs exactly the handler the page shell
// registered for that screen.
import { execFileSync } from 'node:child_process'
import { mkdtemp } from 'node:fs/promises'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { uiDir, waitFor } from './harness.mjs'

export const repoDir = resolve(uiDir, '..')
export const probe = join(repoDir, 'tests', 'fixtures', 'page', 'probe.py')

/** A fresh simulated workspace: { home, workspace, lerobotHome, env } for the relay. */
export async function makeWorkspace() {
  const home = await mkdtemp(join(tmpdir(), 'studio-shell-'))
  const out = execFileSync('python3', [join(repoDir, 'tests', 'fixtures', 'robot', 'make_workspace.py'), home], { encoding: 'utf8' })
  const paths = JSON.parse(out)
  const lerobotHome = join(home, 'lerobot_home')
  return { home, paths, workspace: join(home, 'work', 'corvanthe'), lerobotHome, env: { HOME: home, HF_LEROBOT_HOME: lerobotHome } }
}

// Runs in the page: the first mounted component named `name`, found from the app's root.
function componentScript(name, body) {
  return `(() => {
    // The mount point keeps the root vnode, production builds included.
    const root = document.getElementById('app')._vnode.component
    let found = null
    const visit = (vnode) => {
      if (found || !vnode || typeof vnode !== 'object') return
      if (vnode.component) {
        if (vnode.component.type.__name === ${JSON.stringify(name)}) { found = vnode.component; return }
        visit(vnode.component.subTree)
      }
      if (Array.isArray(vnode.children)) vnode.children.forEach(visit)
      if (vnode.suspense) visit(vnode.suspense.activeBranch)
    }
    visit(root.subTree)
    if (!found) throw new Error('no mounted ' + ${JSON.stringify(name)})
    const component = found
    return (${body})(component)
  })()`
}

/** Makes the stage screen `name` send `event` with `payload`, as the screen itself would. */
export async function emitFrom(page, name, event, payload) {
  await page.evaluate(componentScript(name, `(c) => { c.emit(${JSON.stringify(event)}, ${JSON.stringify(payload)}) }`))
}

/** The terminal panel's whole text (its `getTerminalLogs`). */
export async function terminalLogs(page) {
  return page.evaluate(componentScript('TerminalPane', '(c) => c.exposed.getTerminalLogs()'))
}

/** The terminal widget's rows and columns (its `getDimensions`). */
export async function terminalDimensions(page) {
  return page.evaluate(componentScript('TerminalPane', '(c) => c.exposed.getDimensions()'))
}

export async function waitForTerminal(page, predicate, what) {
  let last = ''
  try {
    return await waitFor(
      async () => {
        last = await terminalLogs(page)
        return predicate(last) ? last : null
      },
      { what, timeoutMs: 30000 },
    )
  } catch (e) {
    throw new Error(`${e.message}\n--- terminal ---\n${last}\n---`)
  }
}

export const panel = (page) => page.getByTestId('terminal-pane')
export const isCollapsed = async (page) => (await panel(page).getAttribute('data-collapsed')) === 'true'
export const badgeText = async (page) => (await page.getByTestId('terminal-badge').textContent()).trim()

/** The parsed requests the page sent to the native core of relay session `i`. */
export function requests(relay, i = 0) {
  return relay.sessions[i]?.requests.map((l) => JSON.parse(l)) ?? []
}

export function stageState(page, n) {
  return page.getByTestId(`nav-${n}`).getAttribute('data-state')
}
