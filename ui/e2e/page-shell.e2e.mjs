// The page shell against the real native core: start-up on a simulated
// workspace, runs in the terminal panel (banner, output, end and stop lines,
// hot keys, stop-on-leave), both languages, reload, and no native core at all.
import { rm } from 'node:fs/promises'
import { expect, openPage, screenshot, test, waitFor, withRelay } from './harness.mjs'
import {
  badgeText,
  emitFrom,
  isCollapsed,
  makeWorkspace,
  probe,
  requests,
  stageState,
  terminalLogs,
  waitForTerminal,
} from './shell-support.mjs'

const GREEN_DONE = '✔ [执行完毕]'
const STOP_LINE = '■ [进程已终止]'

async function withWorkspace(fn) {
  const ws = await makeWorkspace()
  try {
    return await withRelay({ env: ws.env }, (relay) => fn(relay, ws))
  } finally {
    await rm(ws.home, { recursive: true, force: true })
  }
}

async function startedPage(browser, relay, options) {
  const opened = await openPage(browser, relay.pageUrl(), options)
  // Start-up has finished once the silent update check was asked for.
  await waitFor(() => requests(relay).some((r) => r.cmd === 'cmd_check_app_update'), { what: 'the start-up sequence' })
  return opened
}

const storedConfig = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('corvanthe_studio_config_v2') ?? 'null'))

test('start-up on a simulated workspace takes the detected paths and marks stages 3 and 4', async ({ browser }) => {
  await withWorkspace(async (relay, ws) => {
    const { page, context, errors, consoleErrors } = await startedPage(browser, relay)
    try {
      // System information, then the workspace, then both checks, then the version and the
      // silent update check (the hardware doctor's own calls may interleave).
      const cmds = requests(relay).map((r) => r.cmd)
      const detect = cmds.indexOf('cmd_detect_workspace_env')
      const version = cmds.indexOf('cmd_get_app_version')
      // The hardware doctor scans the ports as it is created, before the shell starts.
      expect.equal(cmds.find((c) => c !== 'cmd_scan_serial_ports'), 'cmd_get_system_info')
      expect.ok(detect > 0 && version > detect, cmds.join(' '))
      for (const check of ['cmd_get_hardware_status', 'cmd_check_software_env']) {
        expect.ok(cmds.slice(detect, version).includes(check), `${check} between workspace and version: ${cmds.join(' ')}`)
      }
      expect.ok(cmds.indexOf('cmd_check_app_update') > version)

      await waitFor(async () => (await stageState(page, 4)) === 'done', { what: 'stage 4 marked done' })
      expect.equal(await stageState(page, 1), 'current')
      expect.equal(await stageState(page, 2), 'todo') // no calibration files in the fixture
      expect.equal(await stageState(page, 3), 'done') // two recorded datasets
      expect.equal(await stageState(page, 5), 'todo')
      expect.ok(await page.getByTestId('nav-4').locator('svg').count(), 'a done stage shows a check mark')

      const config = await waitFor(async () => {
        const c = await storedConfig(page)
        return c?.workspaceDir === ws.workspace ? c : null
      }, { what: 'the detected workspace stored in the settings' })
      expect.equal(config.lerobotDir.replace(/\\/g, '/'), `${ws.workspace}/lerobot_corvanthe`)
      expect.equal(config.selectedCheckpoint.replace(/\\/g, '/'), ws.paths.checkpoint)
      expect.ok(config.pythonPath.startsWith(ws.workspace), `interpreter from the workspace: ${config.pythonPath}`)
      // Linux: the macOS defaults give way to /dev/ttyACM* unless ports were detected.
      expect.ok(!config.leftMasterPort.startsWith('/dev/cu.'), config.leftMasterPort)
      const progress = await waitFor(async () => {
        const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('corvanthe_studio_progress_v2')))
        return stored?.completedStages?.length === 2 ? stored : null
      }, { what: 'the progress stored' })
      expect.deepEqual(progress, { currentStep: 1, completedStages: [3, 4] })

      // The checks ran with the settings as start-up left them (the stored robot host is the
      // test's loopback one). The last ones before the version: the doctor's own may come
      // earlier, with the settings before detection.
      const hw = requests(relay).slice(detect, version).findLast((r) => r.cmd === 'cmd_get_hardware_status')
      expect.deepEqual(hw.args, { piIp: '127.0.0.1', leftPort: config.leftMasterPort, rightPort: config.rightMasterPort })
      const envCheck = requests(relay).slice(detect, version).findLast((r) => r.cmd === 'cmd_check_software_env')
      expect.equal(envCheck.args.workspaceDir, ws.workspace)

      // Page-wide look: system fonts, dark slate text, nothing selectable, thin scroll bars.
      const look = await page.evaluate(() => {
        const body = getComputedStyle(document.body)
        // Headless Chromium draws overlay scroll bars, so read the rule rather than a measure.
        const rules = [...document.styleSheets].flatMap((sheet) => [...sheet.cssRules]).flatMap((r) => (r.cssRules ? [...r.cssRules] : [r]))
        const bar = rules.find((r) => r.selectorText === '::-webkit-scrollbar')
        const scrollbar = bar ? `${bar.style.width} ${bar.style.height}` : 'none'
        return { font: body.fontFamily, colour: body.color, select: body.userSelect, overflow: body.overflow, scrollbar }
      })
      expect.ok(look.font.startsWith('-apple-system, BlinkMacSystemFont, "PingFang SC", "DejaVu Sans", "Noto Sans CJK SC", Inter'), look.font)
      expect.deepEqual(
        { colour: look.colour, select: look.select, overflow: look.overflow, scrollbar: look.scrollbar },
        { colour: 'rgb(15, 23, 42)', select: 'none', overflow: 'hidden', scrollbar: '6px 6px' },
      )

      await screenshot(page, 'shell-startup-zh')
      await page.getByTestId('lang-toggle').click()
      await page.getByTestId('nav-1').getByText('Hardware Doctor').waitFor()
      await screenshot(page, 'shell-startup-en')
      expect.deepEqual(errors, [])
      expect.deepEqual(consoleErrors, [])
    } finally {
      await context.close()
    }
  })
})

test('with nothing stored the start-up hardware check asks for the default robot host 192.168.10.2', async ({ browser }) => {
  // The relay answers the hardware checks itself: the default address is read
  // from the request the page makes, and never reaches the native core.
  const unreachable = (args) => ({
    pi_ip: args.piIp,
    pi_reachable: false,
    zmq_port_5555_open: false,
    zmq_port_5556_open: false,
    master_arms: { left_port: args.leftPort, right_port: args.rightPort, left_connected: false, right_connected: false },
    cameras: [],
    permission_ok: true,
    permission_hint: null,
  })
  await withRelay({ answer: { cmd_get_hardware_status: unreachable } }, async (relay) => {
    const { page, context, errors } = await startedPage(browser, relay, { settings: null })
    try {
      const asked = requests(relay).filter((r) => r.cmd === 'cmd_get_hardware_status')
      expect.ok(asked.length > 0)
      expect.deepEqual([...new Set(asked.map((r) => r.args.piIp))], ['192.168.10.2'])
      expect.equal(relay.sessions[0].lines.filter((l) => l.includes('pi_reachable')).length, 0, 'the core saw no hardware check')
      expect.deepEqual(errors, [])
    } finally {
      await context.close()
    }
  })
})

test('a run from a stage shows banner, output and the green end line; a failing one the red line', async ({ browser }) => {
  await withWorkspace(async (relay, ws) => {
    const { page, context, errors, consoleErrors } = await startedPage(browser, relay)
    try {
      expect.ok(await isCollapsed(page))
      await emitFrom(page, 'HardwareDoctor', 'run-command', { title: '探针运行', script: probe, args: ['exit', '0'], cwd: '' })
      const ok = await waitForTerminal(page, (t) => t.includes(GREEN_DONE), 'the green end line')
      const lines = ok.split('\n')
      const banner = lines.indexOf('▶ [探针运行]')
      expect.ok(banner >= 0, 'banner line')
      expect.ok(lines.indexOf('probe says hello') > banner, 'output after the banner')
      expect.ok(lines.includes(`cwd=${ws.workspace}`), 'an empty cwd runs in the workspace folder')
      expect.ok(lines.indexOf(GREEN_DONE) > lines.indexOf('probe says hello'))
      await waitFor(async () => (await isCollapsed(page)) && (await badgeText(page)) === '空闲待命', { what: 'collapsed and idle' })

      const spawnAt = requests(relay).findIndex((r) => r.cmd === 'pty_spawn')
      const spawn = requests(relay)[spawnAt]
      expect.deepEqual(Object.keys(spawn.args), ['command', 'args', 'cwd', 'rows', 'cols'])
      expect.ok(spawn.args.rows >= 10 && spawn.args.cols >= 40, `dimensions ${spawn.args.rows}x${spawn.args.cols}`)
      // A finished run rechecks the workspace and the environment.
      await waitFor(() => {
        const later = requests(relay).slice(spawnAt).map((r) => r.cmd)
        return later.includes('cmd_detect_workspace_env') && later.includes('cmd_check_software_env')
      }, { what: 'refreshes after the run' })

      await emitFrom(page, 'HardwareDoctor', 'run-command', { title: 'failing', script: probe, args: ['exit', '3'] })
      await waitForTerminal(page, (t) => t.includes('⚠ [进程异常退出 (3)]'), 'the red end line with the code')
      await waitFor(async () => !(await isCollapsed(page)), { what: 'the panel expanded after a failure' })
      // The colours come from the widget's palette: bold bright red for the failure line.
      const colour = await page.locator('.xterm-rows span', { hasText: '⚠' }).last().evaluate((el) => getComputedStyle(el).color)
      expect.equal(colour, 'rgb(239, 68, 68)')
      await screenshot(page, 'shell-run-failed')

      await emitFrom(page, 'HardwareDoctor', 'run-command', { title: 'missing', script: '/nonexistent/program', args: [] })
      const failed = await waitForTerminal(page, (t) => t.includes('✘ 启动进程失败: '), 'the start failure line')
      expect.match(failed, /✘ 启动进程失败: .*\/nonexistent\/program/)
      await waitFor(async () => (await badgeText(page)) === '空闲待命', { what: 'idle after a failed start' })
      await waitFor(() => consoleErrors.some((e) => e.startsWith('Failed to spawn command in PTY:')), { what: 'the console error' })
      expect.deepEqual(errors, [])
      expect.deepEqual(consoleErrors.filter((e) => !e.startsWith('Failed to spawn command in PTY:')), [])
    } finally {
      await context.close()
    }
  })
})

test('Stop ends a run with the yellow line and no end line; leaving a stage stops its run but not training', async ({ browser }) => {
  await withWorkspace(async (relay) => {
    const { page, context, errors, consoleErrors } = await startedPage(browser, relay)
    try {
      await page.getByTestId('nav-2').click()
      await emitFrom(page, 'CalibrationWizard', 'run-command', { title: '等待中', script: probe, args: ['wait'] })
      await waitForTerminal(page, (t) => t.includes('waiting for stop'), 'the program running')
      expect.equal(await badgeText(page), '等待中')
      await page.getByTestId('terminal-stop').click()
      await waitForTerminal(page, (t) => t.trimEnd().endsWith(STOP_LINE), 'the yellow stop line')
      await waitFor(async () => (await isCollapsed(page)) && (await badgeText(page)) === '空闲待命', { what: 'collapsed and idle' })
      await new Promise((r) => setTimeout(r, 1500))
      const afterStop = await terminalLogs(page)
      expect.ok(afterStop.trimEnd().endsWith(STOP_LINE), 'nothing follows the stop line')
      expect.ok(!afterStop.includes('✔') && !afterStop.includes('⚠'), 'no end line after a stop')

      // Leaving stage 2 while its program runs stops it first, once agreed.
      await emitFrom(page, 'CalibrationWizard', 'run-command', { title: '校准', script: probe, args: ['wait'] })
      await waitFor(async () => (await terminalLogs(page)).split('waiting for stop').length === 3, { what: 'second run' })
      await page.getByTestId('nav-3').click()
      await page.getByTestId('replace-run-confirm').click()
      await waitFor(async () => (await stageState(page, 3)) === 'current', { what: 'stage 3 shown' })
      await waitForTerminal(page, (t) => t.split(STOP_LINE).length === 3, 'the second stop line')
      await waitFor(async () => (await badgeText(page)) === '空闲待命', { what: 'idle after leaving the stage' })

      // Training (stage 4) survives every change of stage.
      await page.getByTestId('nav-4').click()
      const kills = () => requests(relay).filter((r) => r.cmd === 'pty_kill').length
      const killsBefore = kills()
      await emitFrom(page, 'TrainingPipeline', 'run-command', { title: '训练', script: probe, args: ['wait'] })
      await waitFor(async () => (await terminalLogs(page)).split('waiting for stop').length === 4, { what: 'training run' })
      await page.getByTestId('nav-1').click()
      await page.getByTestId('nav-5').click()
      await waitFor(async () => (await stageState(page, 5)) === 'current', { what: 'stage 5 shown' })
      expect.equal(await badgeText(page), '训练')
      expect.equal((await terminalLogs(page)).split(STOP_LINE).length, 3)
      expect.equal(kills(), killsBefore, 'no kill while training')
      await screenshot(page, 'shell-training-running')
      await page.getByTestId('terminal-stop').click()
      await waitForTerminal(page, (t) => t.split(STOP_LINE).length === 4, 'training stopped')
      expect.deepEqual(errors, [])
      expect.deepEqual(consoleErrors, [])
    } finally {
      await context.close()
    }
  })
})

test('hot keys reach the running program; fields and idle pages keep their keys', async ({ browser }) => {
  await withWorkspace(async (relay) => {
    const { page, context, errors, consoleErrors } = await startedPage(browser, relay)
    try {
      const writes = () => requests(relay).filter((r) => r.cmd === 'pty_write').length
      // No program: the keys are not forwarded.
      await page.locator('main').click({ position: { x: 5, y: 5 } })
      await page.keyboard.press('Enter')
      await page.keyboard.press('r')
      expect.equal(writes(), 0)

      await emitFrom(page, 'HardwareDoctor', 'run-command', { title: 'keys', script: probe, args: ['keys'] })
      await waitForTerminal(page, (t) => t.includes('keys ready'), 'the key reader')
      await page.locator('main').click({ position: { x: 5, y: 5 } })
      const expected = [
        ['ArrowRight', "key:'\\x1b[C'"],
        ['ArrowLeft', "key:'\\x1b[D'"],
        ['Enter', "key:'\\r'"],
        ['Escape', "key:'\\x1b'"],
        ['Shift+R', "key:'r'"],
      ]
      for (const [key, echo] of expected) {
        const before = (await terminalLogs(page)).split(echo).length
        await page.keyboard.press(key)
        await waitForTerminal(page, (t) => t.split(echo).length > before, `${key} echoed`)
      }
      // Enter on a focused page button goes to the program and does not press the button.
      await page.getByTestId('doctor-start').focus()
      const enters = (await terminalLogs(page)).split("key:'\\r'").length
      await page.keyboard.press('Enter')
      await waitForTerminal(page, (t) => t.split("key:'\\r'").length > enters, 'Enter from a focused button')
      expect.equal(await page.getByTestId('hardware-doctor').getAttribute('data-view-step'), '1')

      // A key that is not a hot key, and Enter typed into a field, stay on the page.
      const count = writes()
      await page.keyboard.press('x')
      await page.evaluate(() => {
        const input = document.createElement('input')
        input.id = 'e2e-field'
        document.querySelector('main').append(input)
      })
      await page.locator('#e2e-field').focus()
      await page.keyboard.press('Enter')
      await new Promise((r) => setTimeout(r, 300))
      expect.equal(writes(), count)

      // Keys typed into the terminal itself go through the widget.
      await page.getByTestId('terminal-container').click()
      await page.keyboard.type('z')
      await waitForTerminal(page, (t) => t.includes("key:'z'"), 'typed key echoed')
      await page.keyboard.type('q')
      await waitForTerminal(page, (t) => t.includes(GREEN_DONE), 'the program ends on q')
      const logs = await terminalLogs(page)
      expect.ok(!logs.includes("key:'x'"), 'x is not a hot key')
      expect.deepEqual(errors, [])
      expect.deepEqual(consoleErrors, [])
    } finally {
      await context.close()
    }
  })
})

test('while a dialog is open the keys belong to it: Escape closes it and nothing reaches the program', async ({ browser }) => {
  await withWorkspace(async (relay) => {
    const { page, context, errors, consoleErrors } = await startedPage(browser, relay)
    try {
      const writes = () => requests(relay).filter((r) => r.cmd === 'pty_write').length
      await emitFrom(page, 'HardwareDoctor', 'run-command', { title: 'keys', script: probe, args: ['keys'] })
      await waitForTerminal(page, (t) => t.includes('keys ready'), 'the key reader')
      await page.getByTestId('open-settings').click()
      await page.getByTestId('settings-dialog').waitFor()
      const before = writes()
      // A button of the dialog has the focus (a field would keep its keys anyway).
      await page.getByTestId('settings-dialog').locator('button').last().focus()
      for (const key of ['r', 'ArrowRight']) await page.keyboard.press(key)
      await page.keyboard.press('Escape')
      await page.getByTestId('settings-dialog').waitFor({ state: 'hidden' })
      await page.waitForTimeout(300)
      expect.equal(writes(), before, `no key went to the program: ${JSON.stringify(requests(relay).filter((r) => r.cmd === 'pty_write'))}`)
      expect.ok(!(await terminalLogs(page)).includes('key:'), 'the program read no key')
      // With the dialog closed the hot keys work again.
      await page.keyboard.press('Escape')
      await waitForTerminal(page, (t) => t.includes("key:'\\x1b'"), 'Escape echoed')
      expect.deepEqual(errors, [])
      expect.deepEqual(consoleErrors, [])
    } finally {
      await context.close()
    }
  })
})

test('a run from another stage asks before it ends the running program; the same stage and the stop do not', async ({ browser }) => {
  await withWorkspace(async (relay) => {
    const { page, context, errors, consoleErrors } = await startedPage(browser, relay)
    try {
      const spawns = () => requests(relay).filter((r) => r.cmd === 'pty_spawn').length
      const question = page.getByTestId('replace-run-dialog')
      await page.getByTestId('nav-4').click()
      await emitFrom(page, 'TrainingPipeline', 'run-command', { title: '训练模型 (100000 步)', script: probe, args: ['wait'] })
      await waitForTerminal(page, (t) => t.includes('waiting for stop'), 'the training running')
      await page.getByTestId('nav-5').click()
      await waitFor(async () => (await stageState(page, 5)) === 'current', { what: 'stage 5 shown' })
      const started = spawns()

      // Declined twice, by Cancel and by Escape: nothing starts, the training goes on.
      for (const decline of [() => page.getByTestId('replace-run-cancel').click(), () => page.keyboard.press('Escape')]) {
        await emitFrom(page, 'InferenceRunner', 'run-command', { title: 'AI 自主运行', script: probe, args: ['wait'] })
        await question.waitFor()
        const text = await page.getByTestId('replace-run-text').textContent()
        expect.ok(text.includes('训练模型 (100000 步)') && text.includes('AI 自主运行'), text)
        await decline()
        await question.waitFor({ state: 'hidden' })
      }
      await page.waitForTimeout(300)
      expect.equal(spawns(), started)
      expect.equal(await badgeText(page), '训练模型 (100000 步)')
      expect.equal((await terminalLogs(page)).split('▶ [').length, 2, 'no second banner')

      // Confirmed: the rollout replaces the training.
      await emitFrom(page, 'InferenceRunner', 'run-command', { title: 'AI 自主运行', script: probe, args: ['wait'] })
      await question.waitFor()
      await page.getByTestId('replace-run-confirm').click()
      await waitFor(async () => (await badgeText(page)) === 'AI 自主运行', { what: 'the rollout running' })
      await waitFor(() => spawns() === started + 1, { what: 'one more start' })

      // The stage's own restart and its emergency stop do not ask.
      await emitFrom(page, 'InferenceRunner', 'run-command', { title: 'AI 自主运行 2', script: probe, args: ['wait'] })
      await waitFor(async () => (await badgeText(page)) === 'AI 自主运行 2', { what: 'the restart' })
      await emitFrom(page, 'InferenceRunner', 'stop')
      await waitFor(async () => (await badgeText(page)) === '空闲待命', { what: 'the stop' })
      expect.equal(await page.locator('[data-testid="replace-run-dialog"][data-state="open"]').count(), 0)
      await waitFor(() => spawns() === started + 2, { what: 'the restart' })
      expect.deepEqual(errors, [])
      expect.deepEqual(consoleErrors, [])
    } finally {
      await context.close()
    }
  })
})

test('leaving a stage whose program runs asks first: declined, the stage and the program stay; a declined start leaves its screen as it was', async ({ browser }) => {
  await withWorkspace(async (relay) => {
    const { page, context, errors, consoleErrors } = await startedPage(browser, relay)
    try {
      const kills = () => requests(relay).filter((r) => r.cmd === 'pty_kill').length
      const question = page.getByTestId('replace-run-dialog')
      await page.getByTestId('nav-3').click()
      await emitFrom(page, 'TeleopRecord', 'run-command', { title: '录制数据 (local/x)', script: probe, args: ['wait'] })
      await waitForTerminal(page, (t) => t.includes('waiting for stop'), 'the recording running')

      // Cancel, Escape and the stage's own "Previous" all ask; declined, nothing stops.
      for (const [leave, decline] of [
        [() => page.getByTestId('nav-4').click(), () => page.getByTestId('replace-run-cancel').click()],
        [() => page.getByTestId('nav-2').click(), () => page.keyboard.press('Escape')],
        [() => emitFrom(page, 'TeleopRecord', 'prev-stage'), () => page.getByTestId('replace-run-cancel').click()],
      ]) {
        await leave()
        await question.waitFor()
        expect.equal(await question.getAttribute('data-reason'), 'leave')
        const text = await page.getByTestId('replace-run-text').textContent()
        expect.ok(text.includes('录制数据 (local/x)'), text)
        await decline()
        await question.waitFor({ state: 'hidden' })
      }
      expect.match(await page.getByTestId('replace-run-text').textContent(), /切换到「机械臂校准」会立即结束它/)
      expect.equal(await stageState(page, 3), 'current')
      expect.equal(await badgeText(page), '录制数据 (local/x)')
      expect.equal(kills(), 0)

      // On stage 2 a guided calibration, declined, leaves the choice view as it was.
      await page.getByTestId('nav-2').click()
      await question.waitFor()
      await page.getByTestId('replace-run-confirm').click()
      await waitFor(async () => (await stageState(page, 2)) === 'current', { what: 'stage 2 shown' })
      await waitFor(async () => (await badgeText(page)) === '空闲待命', { what: 'the recording stopped' })
      expect.equal(kills(), 1)
      await emitFrom(page, 'TeleopRecord', 'run-command', { title: '录制数据 (local/x)', script: probe, args: ['wait'] })
      await waitForTerminal(page, (t) => t.split('waiting for stop').length === 3, 'the second recording running')
      await page.getByTestId('calib-start-guided').click()
      await question.waitFor()
      await page.getByTestId('replace-run-cancel').click()
      await question.waitFor({ state: 'hidden' })
      await page.getByTestId('calib-start-guided').waitFor()
      expect.equal(await page.getByTestId('calib-stopped').count(), 0)
      expect.equal(await badgeText(page), '录制数据 (local/x)')
      await screenshot(page, 'shell-leave-declined')
      expect.deepEqual(errors, [])
      expect.deepEqual(consoleErrors, [])
    } finally {
      await context.close()
    }
  })
})

test('switching the language redraws every shell text and is kept with the stage across a reload', async ({ browser }) => {
  await withWorkspace(async (relay) => {
    const { page, context, errors, consoleErrors } = await startedPage(browser, relay)
    try {
      const header = async () => (await page.locator('#studio-app-root > header').innerText()).replace(/\s+/g, ' ').trim()
      const paneHeader = async () => (await page.getByTestId('terminal-pane').locator('header').innerText()).replace(/\s+/g, ' ').trim()
      expect.match(await header(), /Corvanthe 2 Pro 助手/)
      expect.match(await header(), /连线体检/)
      expect.match(await header(), /报障 设置/)
      expect.equal(await paneHeader(), '后台运行状态 空闲待命 展开日志')
      expect.equal(await page.getByTestId('lang-toggle').getAttribute('title'), 'Switch to English')

      await page.getByTestId('lang-toggle').click()
      await waitFor(async () => /Corvanthe 2 Pro Studio/.test(await header()), { what: 'the English title' })
      const en = await header()
      expect.ok(!/[\u3400-\u9fff]/.test(en.replace('中', '')), `no Chinese left in the header: ${en}`)
      expect.match(en, /Hardware Doctor/)
      expect.match(en, /Feedback Settings/)
      expect.equal(await paneHeader(), 'Terminal Status Idle Expand Logs')
      expect.equal(await page.getByTestId('lang-toggle').getAttribute('title'), '切换为简体中文')
      await waitFor(async () => (await page.evaluate(() => localStorage.getItem('corvanthe_studio_lang_v1'))) === 'en', {
        what: 'the language stored',
      })
      // Every stage name follows, the hidden ones included.
      const titles = await page.locator('[data-testid^="nav-"]').evaluateAll((els) => els.map((e) => e.getAttribute('title')))
      expect.deepEqual(titles, ['Hardware Doctor', 'Calibration', 'Demonstration', 'Policy Training', 'Autonomous Rollout'])

      // A setting changed by a stage and the stage shown survive a reload.
      await page.getByTestId('nav-3').click()
      const config = await storedConfig(page)
      await emitFrom(page, 'TeleopRecord', 'update:config', { ...config, piIp: '127.9.8.7' })
      await waitFor(async () => (await storedConfig(page)).piIp === '127.9.8.7', { what: 'the changed address stored' })
      await page.reload()
      await waitFor(() => requests(relay, 1).some((r) => r.cmd === 'cmd_check_app_update'), { what: 'start-up after reload' })
      expect.equal(await stageState(page, 3), 'current')
      expect.match(await header(), /Corvanthe 2 Pro Studio/)
      const hw = requests(relay, 1).find((r) => r.cmd === 'cmd_get_hardware_status')
      expect.equal(hw.args.piIp, '127.9.8.7')
      expect.deepEqual(errors, [])
      expect.deepEqual(consoleErrors, [])
    } finally {
      await context.close()
    }
  })
})

test('without a native core the shell renders its placeholders and throws nothing', async ({ browser }) => {
  await withRelay({}, async (relay) => {
    const { page, context, errors, consoleErrors, warnings } = await openPage(browser, relay.pageUrl('/', { bridge: false }))
    try {
      await page.getByTestId('stage-nav').waitFor()
      await waitFor(() => warnings.some((w) => w.startsWith('Failed to check software env:')), { what: 'start-up to end' })
      expect.ok(warnings.some((w) => w.startsWith('Failed to load system or workspace info:')))
      expect.ok(warnings.some((w) => w.startsWith('Failed to check hardware status:')))
      expect.deepEqual(
        await Promise.all([1, 2, 3, 4, 5].map((n) => stageState(page, n))),
        ['current', 'todo', 'todo', 'todo', 'todo'],
      )
      await page.getByTestId('hardware-doctor').waitFor()
      expect.equal(await badgeText(page), '空闲待命')
      // The dialogs open and close without a core as well.
      await page.getByTestId('open-settings').click()
      await page.getByTestId('settings-dialog').waitFor()
      await page.keyboard.press('Escape')
      await page.getByTestId('settings-dialog').waitFor({ state: 'hidden' })
      await page.getByTestId('open-feedback').click()
      await page.getByTestId('feedback-dialog').waitFor()
      await page.waitForTimeout(400) // let the opening animation end
      await screenshot(page, 'shell-no-core')
      expect.deepEqual(errors, [])
      expect.deepEqual(consoleErrors, [])
    } finally {
      await context.close()
    }
  })
})
