// Body of an async function run in the page by the probe program: walks the
// settings, update and change-log dialogs through their states. At each state
// it records where every open dialog panel lies and shows the state's number
// in a 2x2 marker at the bottom-right corner (red = number, green 200, blue
// 100); it goes on when the test moves the pointer to x = number + 10, which
// the test does after taking its screenshot. The update commands are answered
// here, so nothing is downloaded and nothing restarts.
//
// LANGUAGE ("zh" or "en") is put in front of this text by the test.

for (let i = 0; i < 600 && !document.querySelector('#app')?.children.length; i++)
  await new Promise((r) => setTimeout(r, 50))
if (!document.querySelector('#app')?.children.length) throw new Error('the page did not mount')

const sleep = (ms) => new Promise((r) => setTimeout(r, ms))
const until = async (what, test) => {
  for (let i = 0; i < 600; i++) {
    if (test()) return
    await sleep(50)
  }
  throw new Error('timed out waiting for ' + what)
}
const byId = (id) => document.querySelector(`[data-testid="${id}"]`)
// A closed dialog's panel may stay in the document, hidden, beside an open one.
const isOpen = (id) => document.querySelector(`[data-testid="${id}"][data-state="open"]`) !== null
const checkStatus = () => byId('settings-update-status')?.dataset.status
const updatePhase = () => byId('update-dialog')?.dataset.phase
const click = async (id) => {
  const el = byId(id)
  if (!el) throw new Error('no element ' + id)
  el.click()
  await sleep(50)
}

// --- stand-in answers for the update commands --------------------------------
const bridge = window.__studioBridge
const receive = bridge.receive.bind(bridge)
const handler = window.webkit.messageHandlers.studio
const post = handler.postMessage.bind(handler)
const answers = {}
const applied = []
handler.postMessage = (line) => {
  const request = JSON.parse(line)
  const answer = answers[request.cmd]
  if (!answer) return post(line)
  if (request.cmd === 'cmd_apply_update_and_restart') applied.push(request.args)
  const reply = answer(request.args)
  if (reply === undefined) return // never answers, as a successful apply
  setTimeout(() => receive({ id: request.id, ...reply }), 30)
}
// Only the progress this tour sends reaches the page.
bridge.receive = (line) => {
  const parsed = typeof line === 'string' ? JSON.parse(line) : line
  if (parsed && parsed.event === 'update-download-progress') return
  receive(line)
}
const progress = (payload) =>
  receive({
    event: 'update-download-progress',
    payload: { downloaded_bytes: 0, total_bytes: 0, percent: 0, message: null, file_path: null, ...payload },
  })

const check = (over) => ({
  has_update: false,
  current_version: '0.2.1',
  latest_version: '0.2.1',
  notes: '',
  pub_date: '',
  download_url: null,
  platform_key: 'windows-x86_64',
  error: null,
  ...over,
})
const found = check({
  has_update: true,
  latest_version: '0.3.0',
  notes:
    '• 新增双臂力反馈遥操作模式\n• 训练页面支持断点续训与多数据集合并\n• 修复串口热插拔后偶发无法重连的问题\n• 优化终端面板在高频输出下的滚动性能\n• 更新 LeRobot 依赖至最新稳定版本',
  pub_date: '2026-12-15T09:30:00Z',
  download_url: 'https://127.0.0.1:9/studio/releases/Corvanthe_Studio_0.3.0_x86_64.run',
})
answers.cmd_download_and_install_update = () => ({ ok: true, value: '/tmp/Corvanthe_Studio_0.3.0_x86_64.run' })
answers.cmd_apply_update_and_restart = () => undefined

// --- the hand-shake with the test ------------------------------------------
const marker = document.createElement('div')
marker.style.cssText = 'position:fixed;right:0;bottom:0;width:2px;height:2px;z-index:2147483647;background:#000'
document.body.appendChild(marker)
let acknowledged = 0
window.addEventListener('pointermove', (e) => (acknowledged = Math.round(e.clientX)), true)

async function settle() {
  for (let i = 0; i < 3; i++) await new Promise((r) => requestAnimationFrame(r))
  // Opening and closing animations; spinners turn for ever.
  const finite = document.getAnimations().filter((a) => a.effect?.getComputedTiming().iterations !== Infinity)
  await Promise.all(finite.map((a) => a.finished.catch(() => {})))
  for (let i = 0; i < 3; i++) await new Promise((r) => requestAnimationFrame(r))
}

function openPanels() {
  return [...document.querySelectorAll('[role="dialog"]')]
    .filter((el) => el.getAttribute('data-state') === 'open' && el.offsetWidth > 0)
    .map((el) => {
      const r = el.getBoundingClientRect()
      return {
        id: el.getAttribute('data-testid'),
        rect: [r.left, r.top, r.width, r.height],
        // content taller or wider than the panel shows up as scrolling
        scrolls: el.scrollHeight > el.clientHeight + 1 || el.scrollWidth > el.clientWidth + 1,
        // a line of text cut short where it should not be
        // a label or line cut short; the update check's status line may cut a long text by design
        truncated: [...el.querySelectorAll('.truncate')]
          .filter((t) => !t.closest('[data-testid="settings-update-status"]') && t.scrollWidth > t.clientWidth + 1)
          .map((t) => t.textContent.trim()),
      }
    })
}

const states = []
async function shot(name) {
  await settle()
  const number = states.length + 1
  states.push({ name, viewport: [innerWidth, innerHeight], panels: openPanels() })
  marker.style.background = `rgb(${number}, 200, 100)`
  while (acknowledged !== number + 10) await sleep(50)
  marker.style.background = '#000'
}

// Wait for the test: it acknowledges state 0 once the window has its size.
while (acknowledged !== 10) await sleep(50)
// The header's toggle reads "EN" while the page is Chinese.
const toggle = byId('lang-toggle')
const inLanguage = () => (toggle.textContent.trim() === 'EN') === (LANGUAGE === 'zh')
if (!inLanguage()) toggle.click()
await until('the language', inLanguage)

// Settings: idle, then each status of its check.
await click('open-settings')
await until('the settings', () => isOpen('settings-dialog'))
await shot('settings-idle')
answers.cmd_check_app_update = () => ({
  ok: true,
  value: check({
    error: '检查更新失败: https://127.0.0.1:8443/studio/releases/latest.json: status code 404 (redirected from https://127.0.0.1:8443/latest)',
  }),
})
await click('settings-check-update')
await until('the failed check', () => checkStatus() === 'error')
await shot('settings-error')
answers.cmd_check_app_update = () => ({ ok: true, value: check() })
await click('settings-check-update')
await until('the check finding nothing', () => checkStatus() === 'up-to-date')
await shot('settings-up-to-date')
await click('settings-changelog')
await until('the change log', () => isOpen('changelog-dialog'))
await shot('changelog-over-settings')
await click('changelog-close')
answers.cmd_check_app_update = () => ({ ok: true, value: found })
await click('settings-check-update')
// The found update closes the settings and opens the update dialog.
await until('the update dialog', () => isOpen('update-dialog') && !isOpen('settings-dialog'))
await shot('update-idle')

// The update dialog's phases.
await click('update-download')
progress({ status: 'downloading', downloaded_bytes: 19818086, total_bytes: 52428800, percent: 37.8, message: '正在下载更新包... (37.8%)' })
await until('the download', () => updatePhase() === 'downloading')
await shot('update-downloading')
progress({ status: 'error', downloaded_bytes: 19818086, total_bytes: 52428800, message: '读取下载流异常: Connection reset by peer (os error 104)' })
await until('the failed download', () => updatePhase() === 'error')
await shot('update-error')
await click('update-retry')
// A frozen countdown, so the picture shows it at 3.
const realSetInterval = window.setInterval
window.setInterval = () => 0
progress({ status: 'finished', downloaded_bytes: 52428800, total_bytes: 52428800, percent: 100, file_path: '/tmp/Corvanthe_Studio_0.3.0_x86_64.run' })
await sleep(50)
window.setInterval = realSetInterval
await until('the finished download', () => updatePhase() === 'finished')
await shot('update-finished')
await click('update-later')

// A restart while a program runs (here the interactive shell) asks first;
// declined, nothing is applied. Agreed, an installer the core refuses shows the
// refusal with Retry.
await click('open-settings')
await click('settings-open-shell')
await until('the shell running', () => /系统终端/.test(byId('terminal-badge')?.textContent ?? ''))
await click('open-settings')
await click('settings-check-update')
await until('the update dialog again', () => isOpen('update-dialog') && updatePhase() === 'finished')
await click('update-restart')
await until('the question', () => isOpen('replace-run-dialog'))
await shot('update-asks-running')
await click('replace-run-cancel')
await until('the question answered', () => !isOpen('replace-run-dialog'))
answers.cmd_apply_update_and_restart = () => ({
  ok: false,
  error: '安装包校验未通过，已拒绝启动: the update manifest gave no signature for this installer',
})
await click('update-restart')
await until('the question again', () => isOpen('replace-run-dialog'))
await click('replace-run-confirm')
await until('the refusal', () => updatePhase() === 'error')
await shot('update-apply-refused')
await click('update-later')
await click('terminal-stop')

// Settings again: the line of the last check, and the network guide above it.
await click('open-settings')
await until('the settings again', () => isOpen('settings-dialog'))
await shot('settings-has-update')
await click('settings-pi-guide')
await until('the network guide', () => isOpen('pi-ip-guide'))
await shot('guide-over-settings')

return { states, applied }
