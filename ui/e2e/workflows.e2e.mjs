// The four robot workflows in the real page, through the relay to the real
// native core, against the simulated robot code base (tests/fixtures/robot):
// calibration wizard and follow test, recording with its keys, training with
// progress and the weight check, rollout with the emergency stop.
import { spawnSync } from 'node:child_process'
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { expect, screenshot, test, uiDir, withRelay } from './harness.mjs'

const fixtureDir = resolve(uiDir, '..', 'tests', 'fixtures', 'robot')

function makeWorkspace() {
  const root = mkdtempSync(join(tmpdir(), 'studio-wf-'))
  const made = spawnSync('python3', [join(fixtureDir, 'make_workspace.py'), root], { encoding: 'utf8' })
  if (made.status !== 0) throw new Error(`make_workspace.py failed: ${made.stderr}`)
  const ws = JSON.parse(made.stdout)
  // Every address the core could reach stays on loopback: the bucket's address is
  // the bucket name before the endpoint, so the endpoint is a name under localhost.
  const config = join(root, 'studio.json')
  writeFileSync(
    config,
    JSON.stringify({
      oss_bucket: 'test',
      oss_endpoint: 'localhost:9',
      oss_access_key_id: 'test',
      oss_access_key_secret: 'test',
      manifest_url: 'http://127.0.0.1:9/studio/releases/latest.json',
      code_repository_url: 'http://127.0.0.1:9/lerobot_corvanthe.git',
      fallback_workspace_dir: ws.workspace,
      installer_verification_key: '',
    }),
  )
  return { root, ws, config }
}

/**
 * Opens the page on `stage` in `lang`, with a fresh simulated workspace whose
 * folder is the core's working directory, and runs `fn`.
 */
async function withWorkflowPage(browser, { stage, lang = 'zh', env = {} }, fn) {
  const fx = makeWorkspace()
  try {
    await withRelay(
      {
        args: ['--config', fx.config],
        cwd: fx.ws.workspace,
        env: { HOME: fx.root, HF_LEROBOT_HOME: fx.ws.lerobot_home, SIM_TIME_SCALE: '0.5', ...env },
      },
      async (relay) => {
        const context = await browser.newContext({ viewport: { width: 1200, height: 900 }, locale: 'zh-CN' })
        const errors = []
        try {
          await context.addInitScript(
            ([step, language]) => {
              if (sessionStorage.getItem('seeded')) return
              sessionStorage.setItem('seeded', '1')
              localStorage.setItem('corvanthe_studio_lang_v1', language)
              localStorage.setItem('corvanthe_studio_config_v2', JSON.stringify({ piIp: '127.0.0.1' }))
              localStorage.setItem('corvanthe_studio_progress_v2', JSON.stringify({ currentStep: step, completedStages: [] }))
            },
            [stage, lang],
          )
          const page = await context.newPage()
          page.on('pageerror', (e) => errors.push(`uncaught: ${e.message}`))
          // The program's output as it reaches the page: the terminal draws what a frame finds, so
          // a line that a full-screen program overwrites at once may never be on screen.
          page.studioOutput = []
          page.on('websocket', (ws) =>
            ws.on('framereceived', ({ payload }) => {
              try {
                const line = JSON.parse(payload)
                if (line.event === 'pty-data') page.studioOutput.push(line.payload)
              } catch {}
            }),
          )
          await page.goto(relay.pageUrl(), { waitUntil: 'load' })
          // Start-up has put the detected workspace into the settings.
          await page.waitForFunction(
            (dir) => JSON.parse(localStorage.getItem('corvanthe_studio_config_v2') || '{}').workspaceDir === dir,
            fx.ws.workspace,
            { timeout: 30000 },
          )
          await fn({ page, fx })
          expect.deepEqual(errors, [])
        } finally {
          await context.close()
        }
      },
    )
  } finally {
    rmSync(fx.root, { recursive: true, force: true })
  }
}

const byId = (page, id) => page.getByTestId(id)
const terminalText = (page) => page.evaluate(() => document.querySelector('.xterm-rows')?.textContent ?? '')
// On screen in the terminal, or in the program's output it was given.
async function waitForTerminal(page, text, timeout = 30000) {
  for (const deadline = Date.now() + timeout; ; await new Promise((r) => setTimeout(r, 100))) {
    if ((await terminalText(page)).includes(text) || page.studioOutput.join('').includes(text)) return
    if (Date.now() > deadline) throw new Error(`the terminal never showed ${JSON.stringify(text)}`)
  }
}
async function waitForTestIdText(page, id, want, timeout = 30000) {
  await page.waitForFunction(
    ([id, want]) => {
      const text = document.querySelector(`[data-testid="${id}"]`)?.textContent?.trim() ?? ''
      return typeof want === 'string' ? text === want : new RegExp(want.source).test(text)
    },
    [id, typeof want === 'string' ? want : { source: want.source }],
    { timeout },
  )
}
async function waitForAttr(page, id, attr, value, timeout = 30000) {
  await page.waitForFunction(
    ([id, attr, value]) => document.querySelector(`[data-testid="${id}"]`)?.getAttribute(attr) === value,
    [id, attr, value],
    { timeout },
  )
}

/** Screenshots in the current language and in the other one, then switches back. */
async function shotBoth(page, name) {
  const first = await page.evaluate(() => localStorage.getItem('corvanthe_studio_lang_v1') || 'zh')
  await screenshot(page, `workflows-${name}-${first}`)
  await byId(page, 'lang-toggle').click()
  await screenshot(page, `workflows-${name}-${first === 'zh' ? 'en' : 'zh'}`)
  await byId(page, 'lang-toggle').click()
}

const HINT_MID_ZH = '电机已就绪：请将机械臂摆成 90° 直角后点击下方按钮'
const HINT_SWEEP_ZH = '正在实时记录角度：请把每个关节来回掰动一遍后点击下方按钮'

test('workflows: calibration wizard with hints, then the follow test in no-robot mode', async ({ browser }) => {
  await withWorkflowPage(browser, { stage: 2 }, async ({ page, fx }) => {
    await byId(page, 'calib-start-guided').waitFor()
    await shotBoth(page, 'calibration-choice')
    await byId(page, 'calib-start-guided').click()
    for (const [step, hint] of [
      [1, HINT_MID_ZH],
      [2, HINT_SWEEP_ZH],
      [3, HINT_MID_ZH],
      [4, HINT_SWEEP_ZH],
    ]) {
      await waitForTestIdText(page, 'calib-hint', hint)
      expect.equal(await byId(page, `calib-chip-${step}`).getAttribute('data-state'), 'current')
      if (step === 1 || step === 2) await shotBoth(page, `calibration-step${step}`)
      await byId(page, 'calib-confirm').click()
    }
    // The fourth Enter: view 3 waits for the script to save.
    await waitForTestIdText(page, 'follow-toggle', '正在保存校准...')
    expect.equal(await byId(page, 'follow-toggle').isDisabled(), true)
    await waitForTestIdText(page, 'follow-toggle', '开启跟随测试')
    await waitForTerminal(page, 'Calibration saved to')
    for (const side of ['left', 'right']) {
      expect.ok(existsSync(join(fx.ws.calibration_dir, `so101_leader_bi_${side}.json`)), `${side} calibration file`)
    }
    // The workspace check after the run finds both files.
    await byId(page, 'follow-back').click()
    await page.getByText('✔ 已检测到校准记录').waitFor()
    await byId(page, 'calib-skip').click()

    await byId(page, 'no-robot-switch').click()
    await page.getByText('查看底层执行命令 (开发者选项)').click()
    await page.getByText(/--no_robot$/).waitFor()
    await byId(page, 'follow-toggle').click()
    await waitForTerminal(page, 'No-robot mode: reading leader arm joints only')
    await waitForTestIdText(page, 'follow-toggle', '停止跟随测试')
    expect.ok(!(await terminalText(page)).includes('Connecting to robot'))
    await shotBoth(page, 'calibration-follow-test')
    await byId(page, 'follow-toggle').click()
    await waitForTestIdText(page, 'follow-toggle', '开启跟随测试')
  })
}, { timeoutMs: 180000 })

test('workflows: Enter typed into the terminal moves the calibration script on, and the wizard follows it', async ({ browser }) => {
  await withWorkflowPage(browser, { stage: 2 }, async ({ page, fx }) => {
    const current = (step) => waitForAttr(page, `calib-chip-${step}`, 'data-state', 'current')
    const enterInTerminal = async () => {
      await page.locator('.xterm-helper-textarea').focus()
      await page.keyboard.press('Enter')
    }
    await byId(page, 'calib-start-guided').click()
    await waitForTestIdText(page, 'calib-hint', HINT_MID_ZH)
    await enterInTerminal()
    await current(2)
    await waitForTestIdText(page, 'calib-hint', HINT_SWEEP_ZH)
    // The wizard's own button, and again the terminal, for the right arm.
    await byId(page, 'calib-confirm').click()
    await current(3)
    await waitForTestIdText(page, 'calib-hint', HINT_MID_ZH)
    await enterInTerminal()
    await current(4)
    await enterInTerminal()
    await waitForTerminal(page, 'Calibration saved to')
    await waitForTestIdText(page, 'follow-toggle', '开启跟随测试')
    for (const side of ['left', 'right']) {
      expect.ok(existsSync(join(fx.ws.calibration_dir, `so101_leader_bi_${side}.json`)), `${side} calibration file`)
    }
  })
}, { timeoutMs: 120000 })

test('workflows: recording through RECORD and RESET with re-record, next-episode and finish keys', async ({ browser }) => {
  await withWorkflowPage(browser, { stage: 3, lang: 'en' }, async ({ page, fx }) => {
    await byId(page, 'dataset-id').waitFor()
    // The screen came up before detection listed the datasets, so resume is still
    // off; choosing the dataset, which holds 5 episodes, switches it on.
    expect.equal(await byId(page, 'resume-switch').getAttribute('data-state'), 'unchecked')
    await page.getByTestId('dataset-choice').filter({ hasText: 'local/cv2pro_pick_place' }).click()
    await waitForAttr(page, 'resume-switch', 'data-state', 'checked')
    await byId(page, 'reset-time').fill('60')
    await shotBoth(page, 'recording-parameters')
    await byId(page, 'to-console').click()
    await waitForTestIdText(page, 'start-recording', 'Resume (From Ep 6)')
    await shotBoth(page, 'recording-console')

    await byId(page, 'start-recording').click()
    await waitForAttr(page, 'phase-panel', 'data-phase', 'RECORD')
    await page.getByText('Recording • Episode 1 / 30').waitFor()
    await shotBoth(page, 'recording-record')
    await byId(page, 'key-rerecord').click()
    await waitForTerminal(page, 'Re-record episode 1')
    await byId(page, 'key-next').click()
    await waitForAttr(page, 'phase-panel', 'data-phase', 'RESET')
    await page.getByText('Paused • Environment Reset (After Ep 1)').waitFor()
    expect.equal((await byId(page, 'key-next').textContent()).trim(), 'Ready, Next Episode (->)')
    await shotBoth(page, 'recording-reset')
    await byId(page, 'key-next').click()
    await page.getByText('Recording • Episode 2 / 30').waitFor()
    await byId(page, 'key-finish').click()
    await waitForTerminal(page, 'Dataset saved: 2 new episodes')
    await byId(page, 'start-recording').waitFor()
    const info = JSON.parse(readFileSync(join(fx.ws.lerobot_home, 'local/cv2pro_pick_place/meta/info.json'), 'utf8'))
    expect.equal(info.total_episodes, 7)
    // The workspace check after the run sees the new count.
    await waitForTestIdText(page, 'start-recording', 'Resume (From Ep 8)')

    // Replay of episode 0: no phase panel, only its stop button, until it ends.
    await byId(page, 'start-replay').click()
    await waitForTestIdText(page, 'console-badge', 'Replaying')
    expect.equal(await byId(page, 'phase-panel').count(), 0)
    await byId(page, 'stop-replay').waitFor()
    await waitForTerminal(page, 'Replay finished')
    await waitForTestIdText(page, 'console-badge', 'Ready')
  })
}, { timeoutMs: 180000 })

test('workflows: training progress and loss, then the weight check', async ({ browser }) => {
  const stampDir = mkdtempSync(join(tmpdir(), 'studio-wf-stamps-'))
  const stampFile = join(stampDir, 'stamps.txt')
  try {
    await withWorkflowPage(browser, { stage: 4, env: { SIM_TIME_SCALE: '1', SIM_STAMP_FILE: stampFile } }, async ({ page }) => {
      await byId(page, 'switch-dataset').click()
      await page.getByTestId('train-dataset-choice').filter({ hasText: 'local/cv2pro_stack_cups' }).click()
      await waitForTestIdText(page, 'train-dataset', 'local/cv2pro_stack_cups')
      await byId(page, 'steps-20000').click()
      await shotBoth(page, 'training-setup')

      // Each change of the step text, stamped when it changes and at the next frame.
      await page.evaluate(() => {
        window.__stepSeen = []
        let last = ''
        new MutationObserver(() => {
          const text = document.querySelector('[data-testid="train-progress-text"]')?.textContent?.trim() ?? ''
          if (text === last) return
          last = text
          const entry = { text, changed: performance.timeOrigin + performance.now(), painted: 0 }
          window.__stepSeen.push(entry)
          requestAnimationFrame(() => (entry.painted = performance.timeOrigin + performance.now()))
        }).observe(document.body, { subtree: true, childList: true, characterData: true })
      })
      await byId(page, 'train-toggle').click()
      await waitForTestIdText(page, 'train-progress-text', '正在初始化模型与加载数据...')
      await page.waitForFunction(() => Number(document.querySelector('[data-testid="train-progress-bar"]')?.getAttribute('data-value')) >= 10, null, {
        timeout: 60000,
      })
      const loss = (await byId(page, 'train-loss').textContent()).trim()
      expect.match(loss, /^Loss: \d+\.\d{3}$/)
      await shotBoth(page, 'training-running')
      // The running training's settings stay as started: a step preset can't be chosen.
      await byId(page, 'steps-100000').click({ force: true })
      expect.equal(await byId(page, 'steps-100000').isDisabled(), true)
      expect.equal(await byId(page, 'steps-20000').getAttribute('data-selected'), 'true')
      expect.match((await byId(page, 'train-progress-text').textContent()).trim(), /^正在训练：Step \d+ \/ 20000$/)
      expect.equal(await byId(page, 'switch-dataset').count(), 0)
      const firstValue = Number(await byId(page, 'train-progress-bar').getAttribute('data-value'))
      await page.waitForFunction(
        (v) => Number(document.querySelector('[data-testid="train-progress-bar"]')?.getAttribute('data-value')) > v,
        firstValue,
        { timeout: 60000 },
      )
      await waitForTestIdText(page, 'train-toggle', '开始训练', 90000)
      expect.equal(await byId(page, 'train-progress').count(), 0)

      // Latency from the printed line to the screen.
      const seen = await page.evaluate(() => window.__stepSeen)
      const printed = new Map()
      for (const line of readFileSync(stampFile, 'utf8').trim().split('\n')) {
        const [shown, at] = line.split(' ')
        if (!printed.has(shown)) printed.set(shown, Number(at) * 1000)
      }
      const big = (n) => (n >= 1000 ? `${Math.round(n / 1000)}K` : String(n))
      const delays = []
      for (const s of seen) {
        const m = /Step (\d+) \/ 20000/.exec(s.text)
        if (!m) continue
        const at = printed.get(big(Number(m[1])))
        if (at !== undefined && s.painted) delays.push(s.painted - at)
      }
      delays.sort((a, b) => a - b)
      expect.ok(delays.length >= 10, `only ${delays.length} step changes matched`)
      const median = delays[Math.floor(delays.length / 2)]
      console.log(
        `  progress line to screen: median ${median.toFixed(1)} ms, min ${delays[0].toFixed(1)} ms, max ${delays.at(-1).toFixed(1)} ms over ${delays.length} step changes`,
      )

      // The weight check of the selected checkpoint prints the green line.
      await byId(page, 'verify-weights').click()
      await waitForTerminal(page, '✔ 校验通过 (')
      // The wait may end on the output as it reached the page, before the screen has drawn it.
      let shown = ''
      for (let i = 0; i < 100 && !/✔ 校验通过 \(\d+\.\d{2}M 参数\)/.test(shown); i++) {
        if (i) await new Promise((r) => setTimeout(r, 100))
        shown = (await terminalText(page)) + page.studioOutput.join('')
      }
      expect.match(shown, /✔ 校验通过 \(\d+\.\d{2}M 参数\)/)
      // Ended well, the panel stays open with the verdict in view until the operator collapses it.
      await waitForTerminal(page, '✔ [执行完毕]')
      await waitForTestIdText(page, 'terminal-badge', '空闲待命')
      await page.waitForFunction(() => /✔ 校验通过 \(/.test(document.querySelector('.xterm-rows')?.textContent ?? ''))
      expect.equal(await byId(page, 'terminal-pane').getAttribute('data-collapsed'), 'false')
      await shotBoth(page, 'training-weight-check')
      await byId(page, 'terminal-toggle').click()
      await waitForAttr(page, 'terminal-pane', 'data-collapsed', 'true')
    })
  } finally {
    rmSync(stampDir, { recursive: true, force: true })
  }
}, { timeoutMs: 240000 })

test('workflows: rollout through EVAL and RESET, stopped by the emergency stop', async ({ browser }) => {
  await withWorkflowPage(browser, { stage: 5 }, async ({ page }) => {
    await waitForTestIdText(page, 'model-title', '第 50,000 步权重 (050000)')
    await byId(page, 'switch-checkpoint').click()
    await shotBoth(page, 'rollout-idle')
    await byId(page, 'rollout-start').click()
    await waitForAttr(page, 'rollout-panel', 'data-phase', 'EVAL')
    await page.getByText('AI 正在自主执行 • 第 1 / 10 回合').waitFor()
    await shotBoth(page, 'rollout-eval')
    await byId(page, 'rollout-next').click()
    await waitForAttr(page, 'rollout-panel', 'data-phase', 'RESET')
    await page.getByText('回合间歇 • 请将桌面物品放回原位，准备第 2 回合').waitFor()
    await shotBoth(page, 'rollout-reset')
    await byId(page, 'rollout-next').click()
    await page.getByText('AI 正在自主执行 • 第 2 / 10 回合').waitFor()
    await byId(page, 'estop').click()
    await byId(page, 'rollout-start').waitFor()
    expect.equal(await byId(page, 'rollout-panel').count(), 0)
    await waitForTerminal(page, '进程已终止')
    expect.ok(!(await terminalText(page)).includes('Evaluation finished'))
  })
}, { timeoutMs: 180000 })
