// The built page against the real native core: the entry page's layout, a
// command answered through the bridge module, its rejection texts, and the page
// without any native core.
import { rm } from 'node:fs/promises'
import { createServer } from 'node:http'
import { bridgeModuleDir, expect, openPage, screenshot, test, waitFor, withRelay } from './harness.mjs'

test('entry page lists its elements in order and the app mounts on #app', async ({ browser }) => {
  await withRelay({}, async (relay) => {
    const html = await (await fetch(`${relay.httpUrl}/index.html`)).text()
    const { page, context } = await openPage(browser, relay.pageUrl('/', { bridge: false }))
    try {
      const layout = await page.evaluate((source) => {
        const doc = new DOMParser().parseFromString(source, 'text/html')
        const describe = (el) =>
          [el.tagName.toLowerCase(), ...[...el.attributes].map((a) => (a.value === '' ? a.name : `${a.name}=${a.value}`))].join(' ')
        return {
          doctype: doc.doctype?.name,
          lang: doc.documentElement.lang,
          head: [...doc.head.children].map(describe),
          body: [...doc.body.children].map((el) => `${describe(el)} [${el.childNodes.length} children]`),
          inline: [...doc.querySelectorAll('script:not([src]), style, [style]')].length,
        }
      }, html)
      const policyLine = 'meta http-equiv=Content-Security-Policy content='
      const policy = layout.head.find((line) => line.startsWith(policyLine))?.slice(policyLine.length) ?? ''
      for (const directive of ["default-src 'none'", "script-src 'self'", "connect-src 'self'"])
        expect.ok(policy.split('; ').includes(directive), `the policy holds ${directive}: ${policy}`)
      const head = layout.head
        .map((line) => line.replace(/-[\w-]{8}\.(js|css)$/, '-HASH.$1'))
        .map((line) => (line.startsWith(policyLine) ? policyLine + 'POLICY' : line))
      expect.deepEqual(
        { ...layout, head },
        {
          doctype: 'html',
          lang: 'en',
          head: [
            'meta http-equiv=Content-Security-Policy content=POLICY',
            'meta charset=UTF-8',
            'link rel=icon type=image/png href=/favicon.png',
            'meta name=viewport content=width=device-width, initial-scale=1.0',
            'title',
            'script type=module crossorigin src=/assets/index-HASH.js',
            'link rel=modulepreload crossorigin href=/assets/ui-vendor-HASH.js',
            'link rel=modulepreload crossorigin href=/assets/xterm-HASH.js',
            'link rel=stylesheet crossorigin href=/assets/index-HASH.css',
          ],
          body: ['div id=app [0 children]'],
          inline: 0,
        },
      )
      expect.equal(await page.title(), 'Corvanthe 2 Pro 助手')
      // Every file the entry page names is served; the app script pulls in the component
      // library at once and the terminal widget on demand, after the first drawing (its file
      // preloaded by then).
      const app = html.match(/src="(\/assets\/index-[\w-]+\.js)"/)[1]
      const appScript = await (await fetch(relay.httpUrl + app)).text()
      expect.ok(/from"\.\/ui-vendor-[\w-]+\.js"/.test(appScript), 'the app script imports the component-library chunk')
      expect.ok(/import\("\.\/xterm-[\w-]+\.js"\)/.test(appScript), 'the app script loads the terminal-widget chunk on demand')
      expect.ok(!/from"\.\/xterm-/.test(appScript), 'and never with the page')
      await page.locator('#app header h1').waitFor()
    } finally {
      await context.close()
    }
  })
})

// The app exposes nothing for the tests: they load the same bridge module
// source, served at a test-only path, into the page. It picks its transport
// from the page's address just as the app's copy does.
async function withBridgeModule(fn) {
  const moduleDir = await bridgeModuleDir()
  try {
    return await withRelay({ extraRoots: { '/__e2e/': moduleDir } }, fn)
  } finally {
    await rm(moduleDir, { recursive: true, force: true })
  }
}

test('invoke is answered by the native core, and the app gets the version at start', async ({ browser }) => {
  await withBridgeModule(async (relay) => {
    const { page, context, errors } = await openPage(browser, relay.pageUrl())
    try {
      await page.locator('header h1').waitFor()
      const answer = await page.evaluate(async () => {
        const { invoke } = await import('/__e2e/bridge.js')
        return invoke('cmd_get_app_version', {})
      })
      expect.equal(answer.version, '0.2.1')
      expect.deepEqual(Object.keys(answer), ['version', 'name', 'os', 'arch'])

      // The app's own start-up call went to studio-bridge and was answered with the same record.
      const [appSession] = relay.sessions
      await waitFor(() => appSession.requests.some((l) => JSON.parse(l).cmd === 'cmd_get_app_version'), {
        what: "the app's cmd_get_app_version call",
      })
      const request = appSession.requests.map((l) => JSON.parse(l)).find((r) => r.cmd === 'cmd_get_app_version')
      expect.deepEqual(request, { id: request.id, cmd: 'cmd_get_app_version', args: {} })
      const reply = await waitFor(() => appSession.lines.map((l) => JSON.parse(l)).find((l) => l.id === request.id), {
        what: 'the reply to it',
      })
      expect.deepEqual(reply, { id: request.id, ok: true, value: answer })

      expect.equal(await page.locator('header h1').textContent().then((t) => t.trim()), 'Corvanthe 2 Pro 助手')
      const logo = page.locator('header img[alt="Corvanthe"]')
      // An image loads on its own time: wait for it.
      await waitFor(() => logo.evaluate((img) => img.complete && img.naturalWidth === 2167 && img.naturalHeight === 726), {
        what: 'the logo at its size',
      })
      await screenshot(page, 'page-bridge-native-core')
      expect.deepEqual(errors, [])
    } finally {
      await context.close()
    }
  })
})

test('the bridge module rejects with the native core error texts', async ({ browser }) => {
  await withBridgeModule(async (relay) => {
    const { page, context, errors } = await openPage(browser, relay.pageUrl())
    try {
      const outcomes = await page.evaluate(async () => {
        const { invoke } = await import('/__e2e/bridge.js')
        const settle = (p) => p.then((value) => ({ value }), (error) => ({ error }))
        return Promise.all([
          settle(invoke('x')),
          settle(invoke('CMD_GET_APP_VERSION')),
          settle(invoke('cmd_get_app_version ')),
          settle(invoke('pty_resize', { rows: -1, cols: 80 })),
          settle(invoke('cmd_get_hardware_status', { leftPort: 'COM3' })),
          // JSON.stringify writes a lone surrogate as an escape: still read, and answered.
          settle(invoke('pty_write', { data: 'a\ud800' })),
          // A line the core cannot read is answered under its id: the call settles.
          settle(invoke('pty_write', { data: JSON.parse('['.repeat(300) + ']'.repeat(300)) })),
        ])
      })
      expect.deepEqual(outcomes, [
        { error: 'Command x not found' },
        { error: 'Command CMD_GET_APP_VERSION not found' },
        { error: 'Command cmd_get_app_version  not found' },
        { error: 'invalid args `rows` for command `pty_resize`: invalid value: integer `-1`, expected u16' },
        { error: 'invalid args `piIp` for command `cmd_get_hardware_status`: command cmd_get_hardware_status missing required key piIp' },
        { error: 'No active PTY session' },
        { error: 'the line is not JSON (nested deeper than 256 levels at byte 296)' },
      ])
      expect.deepEqual(errors, [])
    } finally {
      await context.close()
    }
  })
})

test('without a native core the page renders its header and throws nothing', async ({ browser }) => {
  await withRelay({}, async (relay) => {
    const { page, context, errors } = await openPage(browser, relay.pageUrl('/', { bridge: false }))
    try {
      await page.locator('header h1').waitFor()
      expect.equal(await page.locator('header h1').textContent().then((t) => t.trim()), 'Corvanthe 2 Pro 助手')
      await waitFor(() => page.locator('header img[alt="Corvanthe"]').evaluate((img) => img.complete && img.naturalWidth > 0), {
        what: 'the logo',
      })
      // Let the start-up calls be rejected before judging.
      await page.waitForTimeout(500)
      await screenshot(page, 'page-bridge-no-native-core')
      expect.deepEqual(errors, [])
      expect.equal(relay.sessions.length, 0)
    } finally {
      await context.close()
    }
  })
})

// The entry page's content security policy: the bridge's WebSocket (same host
// and port as the page) connects, while another origin, here a loopback
// server that records requests, hears nothing from the page.
test('the content security policy lets the bridge through and nothing else', async ({ browser }) => {
  const heard = []
  const other = createServer((req, res) => {
    heard.push(req.url)
    res.writeHead(200, { 'Access-Control-Allow-Origin': '*' }).end('window.__remoteRan = true')
  })
  await new Promise((done) => other.listen(0, '127.0.0.1', done))
  const otherUrl = `http://127.0.0.1:${other.address().port}`
  try {
    await withRelay({}, async (relay) => {
      const { page, context } = await openPage(browser, relay.pageUrl('/'))
      try {
        await page.locator('header h1').waitFor()
        await waitFor(() => relay.sessions.length === 1, { what: 'the bridge connection' })
        const outcome = await page.evaluate(async (url) => {
          const result = {}
          try {
            await fetch(url + '/fetch')
            result.fetch = 'sent'
          } catch {
            result.fetch = 'refused'
          }
          const script = document.createElement('script')
          script.src = url + '/remote.js'
          result.script = await new Promise((done) => {
            script.onload = () => done('ran')
            script.onerror = () => done('refused')
            document.head.appendChild(script)
          })
          result.image = await new Promise((done) => {
            const image = new Image()
            image.onload = () => done('loaded')
            image.onerror = () => done('refused')
            image.src = url + '/pixel.png'
          })
          return result
        }, otherUrl)
        expect.deepEqual(outcome, { fetch: 'refused', script: 'refused', image: 'refused' })
        expect.deepEqual(heard, [])
      } finally {
        await context.close()
      }
    })
  } finally {
    other.close()
  }
})
