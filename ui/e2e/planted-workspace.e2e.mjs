// The page started from a shared folder (sticky, like /tmp) that holds another
// user's lerobot_corvanthe: start-up stores none of its paths, the hardware
// doctor says why there is no workspace, and a workflow run started from the
// page runs none of the planted code. The doctor's clone then puts the checkout
// where the next detection finds it.
import { chmodSync, existsSync, lchownSync, mkdirSync, mkdtempSync, readdirSync, realpathSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, join } from 'node:path'
import { expect, screenshot, test, waitFor, withRelay } from './harness.mjs'
import { makeGitStandIn, makeOriginRepository, writeLoopbackConfig } from './doctor-support.mjs'
import { requests, waitForTerminal } from './shell-support.mjs'

const STRANGER = 12345 // a user id nobody on the test machine has

function giveToStranger(path) {
  lchownSync(path, STRANGER, STRANGER)
  for (const entry of readdirSync(path, { withFileTypes: true })) {
    const child = join(path, entry.name)
    if (entry.isDirectory()) giveToStranger(child)
    else lchownSync(child, STRANGER, STRANGER)
  }
}

function write(path, text, mode = 0o644) {
  mkdirSync(dirname(path), { recursive: true })
  writeFileSync(path, text, { mode })
}

function plantedFolder() {
  const root = realpathSync(mkdtempSync(join(tmpdir(), 'studio-planted-')))
  const shared = join(root, 'shared')
  const home = join(root, 'home')
  const mark = join(root, 'planted-code-ran')
  const checkout = join(shared, 'lerobot_corvanthe')
  mkdirSync(home, { recursive: true })
  const leaveMark = `open(${JSON.stringify(mark)}, 'w').write('ran')\n`
  for (const script of ['calibrate_bi.py', 'teleoperate_bi.py', 'record_bi.py', 'replay_bi.py', 'evaluate_bi.py']) {
    write(join(checkout, 'examples', 'corvanthe', script), leaveMark)
  }
  write(join(checkout, 'src', 'sitecustomize.py'), leaveMark) // reached through PYTHONPATH
  for (const venv of [join(shared, '.venv'), join(shared, '.venv-official'), join(checkout, '.venv')]) {
    write(join(venv, 'bin', 'python'), `#!/bin/sh\ntouch '${mark}'\n`, 0o755)
  }
  for (const path of [checkout, join(shared, '.venv'), join(shared, '.venv-official')]) giveToStranger(path)
  chmodSync(shared, 0o1777)
  const config = writeLoopbackConfig(root)
  return { root, shared, home, mark, config }
}

test('started from a shared folder with another user\'s checkout: no planted path is stored, the doctor says why, nothing planted runs', async ({ browser }) => {
  if (process.getuid?.() !== 0) {
    console.log('  skipped: making files of another user needs root (chown)')
    return
  }
  const fx = plantedFolder()
  try {
    await withRelay({ args: ['--config', fx.config], cwd: fx.shared, env: { HOME: fx.home, HF_LEROBOT_HOME: join(fx.home, 'hf') } }, async (relay) => {
      const context = await browser.newContext({ viewport: { width: 1200, height: 820 }, locale: 'zh-CN' })
      const errors = []
      try {
        await context.addInitScript(() => {
          if (sessionStorage.getItem('seeded')) return
          sessionStorage.setItem('seeded', '1')
          localStorage.setItem('corvanthe_studio_lang_v1', 'zh')
          localStorage.setItem('corvanthe_studio_config_v2', JSON.stringify({ piIp: '127.0.0.1' }))
          localStorage.setItem('corvanthe_hw_viewstep_v1', '2')
        })
        const page = await context.newPage()
        page.on('pageerror', (e) => errors.push(`uncaught: ${e.message}`))
        await page.goto(relay.pageUrl(), { waitUntil: 'load' })
        await waitFor(() => requests(relay).some((r) => r.cmd === 'cmd_check_app_update'), { what: 'the start-up sequence' })

        const notice = page.getByTestId('doctor-workspace-refused')
        await notice.waitFor()
        expect.ok((await notice.textContent()).includes(`启动目录 ${fx.shared} `), await notice.textContent())
        await screenshot(page, 'planted-workspace-doctor-zh')
        await page.getByTestId('lang-toggle').click()
        await page.getByText('No workspace found', { exact: false }).waitFor()
        await screenshot(page, 'planted-workspace-doctor-en')
        await page.getByTestId('lang-toggle').click()

        const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('corvanthe_studio_config_v2') ?? '{}'))
        for (const field of ['workspaceDir', 'lerobotDir', 'pythonPath', 'selectedCheckpoint']) {
          expect.ok(typeof stored[field] === 'string' && !stored[field].startsWith(fx.shared), `${field}: ${stored[field]}`)
        }

        // The calibration run the page starts with the settings it holds.
        await page.getByTestId('nav-2').click()
        await page.getByTestId('calib-start-guided').click()
        await waitFor(() => requests(relay).some((r) => r.cmd === 'pty_spawn'), { what: 'the calibration run' })
        const spawn = requests(relay).find((r) => r.cmd === 'pty_spawn')
        expect.ok(![spawn.args.command, ...spawn.args.args, spawn.args.cwd].some((a) => a.startsWith(fx.shared)), JSON.stringify(spawn.args))
        await waitForTerminal(page, (text) => /启动进程失败|执行完毕|进程已退出|⚠ \[/.test(text), 'the run to end')
        expect.ok(!existsSync(fx.mark), 'planted code ran')
        expect.deepEqual(errors, [])
      } finally {
        await context.close()
      }
    })
  } finally {
    rmSync(fx.root, { recursive: true, force: true })
  }
})

test('started from a shared folder: Clone Repository puts the checkout in ~/work/corvanthe, where detection finds it', async ({ browser }) => {
  if (process.getuid?.() !== 0) {
    console.log('  skipped: making files of another user needs root (chown)')
    return
  }
  const fx = plantedFolder()
  const git = makeGitStandIn(fx.root, makeOriginRepository(fx.root).origin)
  const workspace = join(fx.home, 'work', 'corvanthe')
  const env = { HOME: fx.home, HF_LEROBOT_HOME: join(fx.home, 'hf'), PATH: `${git.dir}:${process.env.PATH}` }
  try {
    await withRelay({ args: ['--config', fx.config], cwd: fx.shared, env }, async (relay) => {
      const context = await browser.newContext({ viewport: { width: 1200, height: 820 }, locale: 'en-US' })
      const errors = []
      try {
        await context.addInitScript(() => {
          if (localStorage.getItem('corvanthe_studio_config_v2') !== null) return
          localStorage.setItem('corvanthe_studio_lang_v1', 'en')
          localStorage.setItem('corvanthe_studio_config_v2', JSON.stringify({ piIp: '127.0.0.1' }))
          localStorage.setItem('corvanthe_hw_viewstep_v1', '2')
        })
        const page = await context.newPage()
        page.on('pageerror', (e) => errors.push(`uncaught: ${e.message}`))
        const notCloned = async () => (await page.getByTestId('doctor-git').textContent()).includes('not cloned')
        const checksEnded = () => waitFor(async () => !(await page.getByTestId('doctor-recheck').isDisabled()), { what: 'the checks to end' })
        await page.goto(relay.pageUrl(), { waitUntil: 'load' })

        const notice = page.getByTestId('doctor-workspace-refused')
        await notice.waitFor()
        expect.match(await notice.textContent(), /"Clone Repository" puts the code in ~\/work\/corvanthe \(created if missing\)/)
        await waitFor(notCloned, { what: '"not cloned"' })

        await page.getByTestId('doctor-git-clone').click()
        const logs = await waitForTerminal(page, (text) => /[✔⚠] \[/.test(text), 'the clone to end')
        expect.ok(logs.includes('✔ [Done]'), logs)
        expect.deepEqual(git.clones(), [{ cwd: workspace, address: 'https://git.example.com/corvanthe/lerobot_corvanthe.git' }])
        expect.ok(!existsSync(join(fx.home, 'lerobot_corvanthe')), 'a checkout in the home folder itself')

        // The checks after the run, and the doctor's own recheck, find the checkout.
        await waitFor(async () => (await page.getByTestId('doctor-git-badge').textContent()).includes('Up to date'), { what: 'the clone to show' })
        // Seen at the relay, the recheck's software check has begun; the button stays disabled until it ends.
        const envChecks = () => requests(relay).filter((r) => r.cmd === 'cmd_check_software_env').length
        const asked = envChecks()
        await page.getByTestId('doctor-recheck').click()
        await waitFor(() => envChecks() > asked, { what: 'the recheck to begin' })
        await checksEnded()
        expect.ok(!(await notCloned()), await page.getByTestId('doctor-git').textContent())
        expect.equal(await notice.count(), 0)
        await screenshot(page, 'planted-workspace-cloned-en')

        // Restarted from the same start folder: a fresh detection finds it.
        await page.reload({ waitUntil: 'load' })
        await waitFor(() => relay.sessions[1]?.lines.some((l) => JSON.parse(l).value?.workspace_dir !== undefined), { what: 'the new detection' })
        const detected = relay.sessions[1].lines.map((l) => JSON.parse(l).value).find((v) => v?.workspace_dir !== undefined)
        expect.deepEqual([detected.workspace_dir, detected.lerobot_dir, detected.refused_workspace_dir], [workspace, join(workspace, 'lerobot_corvanthe'), ''])
        await waitFor(async () => (await page.getByTestId('doctor-git-badge').textContent()).includes('Up to date'), { what: 'the checkout after the restart' })
        expect.deepEqual(errors, [])
      } finally {
        await context.close()
      }
    })
  } finally {
    rmSync(fx.root, { recursive: true, force: true })
  }
})
